#pragma once

// Versions relative to this build's, so a release bump changes no test.

#include <string>
#include <string_view>

#include "platform/version.h"

namespace qil::testkit {

// The next minor release after "major.minor.patch": "1.2.0" gives "1.3.0".
inline std::string nextMinorVersion(std::string_view version) {
  const std::size_t first = version.find('.');
  const std::size_t second = version.find('.', first + 1);
  const int minor = std::stoi(std::string(version.substr(first + 1, second - first - 1)));
  return std::string(version.substr(0, first)) + "." + std::to_string(minor + 1) + ".0";
}

inline const std::string kThisVersion{kVersion};
inline const std::string kNextVersion = nextMinorVersion(kVersion);

}  // namespace qil::testkit
