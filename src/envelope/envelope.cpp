#include "envelope/envelope.h"

#include "cli/die.h"

namespace qil {

// Placeholders until the envelope lands.
Sealed encrypt(std::string_view, std::string_view) { die("encryption is not built yet"); }
Result<std::string> decrypt(std::string_view, std::string_view, std::string_view) {
  return Error{"decryption is not built yet"};
}

}  // namespace qil
