#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace qil {

// Writes the prompt to standard error and returns one line of input with white space trimmed.
std::string readLine(Console& console, std::string_view prompt);

// The same for a secret: not shown on a terminal as it is typed.
std::string readSecretLine(Console& console, std::string_view prompt);

}  // namespace qil
