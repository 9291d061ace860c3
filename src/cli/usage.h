#pragma once

#include <string>

#include "platform/console.h"

namespace qil {

// The help text, exactly as printed.
std::string helpText();

// Writes the help text to standard output.
void usage(Console& console);

}  // namespace qil
