/*
 * Splits path names under Windows rules on any platform. Both slashes separate, and a leading
 * drive "C:" or share "\\server\share" is removed before the last element is searched. A bare
 * volume therefore has an empty base name, while extension looks only at the text after the last
 * separator.
 */
#include "commands/path_rules.h"

#include <cstddef>

namespace qil::winpath {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the leading "C:" or "\\server\share"; 0 when there is none.
std::size_t volumeLength(std::string_view path) {
  // Only an ASCII letter before ":" makes a drive, so "1:name" stays an ordinary name.
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
  // A share: two separators, a server name, one separator, a share name.
  if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]) ||
      path[2] == '.') {
    return 0;
  }
  std::size_t n = 3;
  while (n < path.size() && !isSeparator(path[n]))
    ++n;
  // A share name must follow and must not start with a separator or "."; otherwise the path has no
  // volume.
  if (n + 1 >= path.size() || isSeparator(path[n + 1]) || path[n + 1] == '.') return 0;
  ++n;
  while (n < path.size() && !isSeparator(path[n]))
    ++n;
  // For "\\server\share\doc.md" this returns 14, which leaves "\doc.md".
  return n;
}

}  // namespace

std::string_view baseName(std::string_view path) {
  // Trailing separators go first, so "dir\sub\" yields "sub", and "C:\" shrinks to "C:", which the
  // volume step then empties.
  while (!path.empty() && isSeparator(path.back()))
    path.remove_suffix(1);
  path.remove_prefix(volumeLength(path));
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

std::string_view extension(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // A separator reached before any dot means the dot belongs to a folder, so "my.dir\README" has
    // no extension.
    if (isSeparator(c)) return {};
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

}  // namespace qil::winpath
