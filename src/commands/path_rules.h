#pragma once

#include <string_view>

namespace qil::winpath {

// Path names are read under Windows rules on every platform ("\" and "/" both separate, a
// leading drive "C:" or share "\\server\share" is not part of any element), so a Windows path
// typed anywhere names the same title and syntax.

// The last element: trailing separators dropped, then the drive or share prefix, then everything
// up to the last separator. Empty when nothing is left.
std::string_view baseName(std::string_view path);

// From the last "." to the end, unless a separator comes after that dot; empty without one.
std::string_view extension(std::string_view path);

}  // namespace qil::winpath
