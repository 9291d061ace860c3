/* The floor for start-up: a program that only prints a line. */
#include <stdio.h>

int main(void) {
  puts("qil 1.2.0");
  return 0;
}
