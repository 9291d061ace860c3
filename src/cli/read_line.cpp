/*
 * Prompts through the Console and return the typed line with surrounding white space trimmed; for
 * a secret, the console shows the prompt itself.
 */
#include "cli/read_line.h"

#include "text/unicode.h"

namespace qil {

std::string readLine(Console& console, std::string_view prompt) {
  console.err(prompt);
  return std::string(unicode::trimSpace(console.readLine()));
}

std::string readSecretLine(Console& console, std::string_view prompt) {
  return std::string(unicode::trimSpace(console.readSecretLine(prompt)));
}

}  // namespace qil
