#pragma once

// Small helpers shared by the upload and get end-to-end tests.

#include <chrono>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "harness.h"

namespace qiltest {

inline std::string base64Decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The exact bytes of a recorded request's body.
inline std::string bodyOf(const boost::json::value& request) {
  return base64Decode(request.at("body_base64").as_string());
}

inline std::string str(const boost::json::value& v) {
  return std::string(v.as_string());
}

// Saves an API key in the sandbox's configuration file.
inline void saveKey(const Sandbox& sb, const std::string& key) {
  writeFile(sb.configFile(), "{\n  \"api_key\": \"" + key + "\"\n}", 0600);
}

// A stub that writes its arguments, one per line, to <bin>/<name>.args and its standard input to
// <bin>/<name>.stdin, then exits with `status`. The files appear whole (written, then renamed).
inline void recordingStub(Sandbox& sb, const std::string& name, int status = 0) {
  sb.writeStub(name,
               "d=$(dirname \"$0\")\n"
               "cat > \"$d/" +
                   name +
                   ".stdin.tmp\"\n"
                   "printf '%s\\n' \"$@\" > \"$d/" +
                   name +
                   ".args.tmp\"\n"
                   "mv \"$d/" +
                   name + ".stdin.tmp\" \"$d/" + name +
                   ".stdin\"\n"
                   "mv \"$d/" +
                   name + ".args.tmp\" \"$d/" + name +
                   ".args\"\n"
                   "exit " +
                   std::to_string(status) + "\n");
}

// Waits (up to 10 s) for a file a detached program writes; "" when it never appears.
inline std::string awaitFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fileExists(path)) return readFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

}  // namespace qiltest
