#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qil::winpath {

// Path names read under Windows rules on every platform: "\" and "/" both separate, and a leading
// volume is not part of any element. A volume is a drive ("C:"), a share ("\\server\share") or a
// device namespace entry ("\\.\pipe", "\\?\C:"), which is a root like a share, never a folder.

// Length of the leading volume; 0 when there is none.
std::size_t volumeLength(std::string_view path);

// The last element: trailing separators dropped, then the volume, then everything up to the last
// separator. Empty when nothing is left.
std::string_view baseName(std::string_view path);

// From the last "." to the end, unless a separator comes after that dot; empty without one.
std::string_view extension(std::string_view path);

// Joins with "\", an empty element contributing nothing, and cleans the result: "/" becomes "\",
// no doubled separators, no "." elements, ".." taken back against the element before it (dropped
// at a root, kept at the front of a relative path). The volume is kept as written but for its
// separators, and a share or device volume is always a root. The empty result is ".".
std::string join(std::initializer_list<std::string_view> elements);

}  // namespace qil::winpath
