#pragma once

#include <string_view>

namespace qil {

// Both come from the build (CMake's project version and target platform), so they are set in one
// place.
inline constexpr std::string_view kVersion = QIL_VERSION;
// The key of this platform's entry in a release's builds: "<os>-<arch>".
inline constexpr std::string_view kBuildKey = QIL_BUILD_KEY;

}  // namespace qil
