#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/deps.h"
#include "config/config.h"

namespace qil {

inline constexpr std::chrono::milliseconds kReleaseTimeout{15000};
inline constexpr std::chrono::milliseconds kDownloadTimeout{300000};
inline constexpr std::size_t kDownloadLimit = 104857600;

// Replaces the running executable with the newest release's build.
void cmdUpdate(Deps& deps, Config config);

// Puts `build` in place of the file at `exePath`: written beside it as ".new" (mode 0755), the
// current file moved aside to ".old", the new one renamed into place, rolling back what it can
// on a failure. Ends the run through die on any failure.
void swapExecutable(const std::string& exePath, std::string_view build);

// Removes the file an earlier update left beside the executable; silent.
void removeOldExecutable();

}  // namespace qil
