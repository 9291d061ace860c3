#pragma once

// Files for unit tests: a temporary folder of their own, whole-file reads and writes, stub
// programs, and a bounded wait for a file another process writes. Portable: paths are UTF-8 and
// joined with the platform's separator.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "platform/files.h"

namespace qil::testkit {

inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A fresh folder under the system's temporary folder, removed with its content on destruction.
// `path` stays empty when none could be made, so the test's own file operations fail visibly.
class TempDir {
 public:
  TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(
        (static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("qil-test-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) {
        const std::u8string u8 = candidate.u8string();
        path.assign(u8.begin(), u8.end());
      }
    }
  }
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(fsPath(path), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(std::string_view name) const { return files::join(path, name); }

  std::string path;
};

// The whole file, or the empty text when it cannot be read.
inline std::string readFile(const std::string& path) {
  auto content = files::readFile(path);
  return content.ok() ? std::string(*content) : std::string();
}

// Creates or truncates the file with the bytes and sets its permission bits (where the platform
// has them); false when it cannot.
inline bool writeFile(const std::string& path, std::string_view bytes, unsigned mode = 0644) {
  if (files::writeFile(path, bytes, mode)) return false;
  std::error_code ec;
  std::filesystem::permissions(fsPath(path), static_cast<std::filesystem::perms>(mode & 07777), ec);
  return true;
}

// A program that /bin/sh runs; `body` follows the "#!/bin/sh" line.
inline bool writeScript(const std::string& path, const std::string& body) {
  return writeFile(path, "#!/bin/sh\n" + body, 0755);
}

// Waits until the file exists, for at most 20 seconds (a bound for slow machines, not a timing
// expectation).
inline bool waitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!files::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs the scope in another working folder.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(fsPath(dir));
  }
  ~ChangeDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ChangeDir(const ChangeDir&) = delete;
  ChangeDir& operator=(const ChangeDir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace qil::testkit
