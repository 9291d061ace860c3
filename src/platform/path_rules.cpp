/*
 * Reads and normalizes Windows-style path names with string code alone; no system call is made.
 * volumeLength finds a leading drive, share or device entry. baseName looks past that volume,
 * while extension scans the whole string. join concatenates non-empty elements with "\" and hands
 * the result to clean, which rewrites the volume's separators, drops empty and "." elements and
 * takes ".." back against the elements kept before it.
 */
#include "platform/path_rules.h"

#include <vector>

namespace qil::winpath {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string clean(std::string_view path) {
  std::size_t volLen = volumeLength(path);
  std::string volume(path.substr(0, volLen));
  for (char& c : volume)
    if (c == '/') c = '\\';
  std::string_view rest = path.substr(volLen);
  // A share or device volume is longer than a drive's 2 and always counts as rooted; "C:x" stays
  // relative to the drive.
  bool rooted = (!rest.empty() && isSeparator(rest[0])) || (volLen > 2);

  std::vector<std::string_view> kept;
  while (!rest.empty()) {
    std::size_t n = 0;
    while (n < rest.size() && !isSeparator(rest[n]))
      ++n;
    std::string_view element = rest.substr(0, n);
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
    if (element.empty() || element == ".") continue;
    // With {"a", "..", ".."} the first ".." pops "a" and the second is kept, giving ".."; at a
    // root a ".." with nothing before it is dropped.
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }

  std::string out = volume;
  if (rooted) out.push_back('\\');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(kept[i]);
  }
  if (out == volume) out.push_back('.');  // "" -> ".", "C:" -> "C:."
  return out;
}

}  // namespace

std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') return 2;
  // Two separators, a name, one separator, a name: the host "." or "?" makes it a device entry.
  if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]))
    return 0;
  std::size_t host = 2;
  while (host < path.size() && !isSeparator(path[host]))
    ++host;
  // A host with nothing after it, or followed by a second separator, leaves no share, so "\\host\"
  // and "\\host\\share" give 0.
  if (host + 1 >= path.size() || isSeparator(path[host + 1])) return 0;
  std::size_t share = host + 1;
  while (share < path.size() && !isSeparator(path[share]))
    ++share;
  return share;
}

std::string_view baseName(std::string_view path) {
  while (!path.empty() && isSeparator(path.back()))
    path.remove_suffix(1);
  // The volume is removed after the trailing separators, so "\\server\share\" leaves an empty
  // name.
  path.remove_prefix(volumeLength(path));
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

std::string_view extension(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (isSeparator(c)) return {};
    // A leading dot counts, so ".bashrc" is its own extension.
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('\\');
    joined.append(e);
  }
  return clean(joined);
}

}  // namespace qil::winpath
