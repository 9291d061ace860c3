// Placeholder until the stand-in service lands.
#include <cstdio>
int main() {
  std::puts("not built yet");
  return 1;
}
