#include "cli/read_line.h"

#include "text/unicode.h"

namespace qil {

std::string readLine(Console& console, std::string_view prompt) {
  console.err(prompt);
  return std::string(unicode::trimSpace(console.readLine()));
}

}  // namespace qil
