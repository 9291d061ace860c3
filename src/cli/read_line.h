#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace qil {

// Writes the prompt to standard error and returns one line of input with white space trimmed.
std::string readLine(Console& console, std::string_view prompt);

}  // namespace qil
