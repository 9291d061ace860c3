/*
 * Table tests for winpath's base names, extensions, volume lengths and cleaned joins. Each case
 * pairs an input with the expected result, and each check streams the input so a failing case
 * names itself. The cases cover drives, shares, device entries, mixed separators and empty or
 * degenerate strings.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

namespace qil::winpath {
namespace {

TEST(PathRules, BaseNameAndExtension) {
  struct Case {
    std::string_view path, base, ext;
  };
  // "\\server\.share" has an empty base name because the whole string is its volume, yet the
  // extension ".share" because extension does not skip the volume.
  const Case cases[] = {
      {"notes.txt", "notes.txt", ".txt"},
      {"D:\\work\\Main.LUA", "Main.LUA", ".LUA"},
      {"src/app/main.cpp", "main.cpp", ".cpp"},
      {"mixed\\dir/file.py", "file.py", ".py"},
      {"C:file.go", "file.go", ".go"},
      {"archive.tar.gz", "archive.tar.gz", ".gz"},
      {".bashrc", ".bashrc", ".bashrc"},
      {"my.dir\\README", "README", ""},
      {"my.dir/README", "README", ""},
      {"Makefile", "Makefile", ""},
      {"dir\\sub\\", "sub", ""},
      {"dir/sub//", "sub", ""},
      {"\\\\server\\share\\doc.md", "doc.md", ".md"},
      {"\\\\server\\share", "", ""},
      {"\\\\server\\share\\", "", ""},
      {"C:\\", "", ""},
      {"C:", "", ""},
      {"1:name", "1:name", ""},
      {"/", "", ""},
      {"", "", ""},
      {"trailing.", "trailing.", "."},
      // Device namespace entries are roots like shares, not folders with a name of their own.
      {"\\\\.\\pipe\\notes.txt", "notes.txt", ".txt"},
      {"\\\\.\\pipe", "", ""},
      {"\\\\.\\pipe\\", "", ""},
      {"\\\\?\\C:\\notes.txt", "notes.txt", ".txt"},
      {"\\\\server\\.share", "", ".share"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
  }
}

TEST(PathRules, VolumeLength) {
  struct Case {
    std::string_view path;
    std::size_t want;
  };
  // "\\host\share" is 2 separators plus 4 host characters, 1 separator and 5 share characters,
  // which makes 12. "\\.\pipe\x" is 2 + 1 + 1 + 4, which makes 8. The digit in "1:\x" is not a
  // drive letter, so that case is 0.
  const Case cases[] = {
      {"C:", 2},
      {"c:\\x", 2},
      {"1:\\x", 0},
      {"\\\\host\\share", 12},
      {"//host/share/x", 12},
      {"\\\\host", 0},
      {"\\\\host\\", 0},
      {"\\\\host\\\\share", 0},
      {"\\\\\\host\\share", 0},
      {"\\\\.\\pipe\\x", 8},
      {"\\\\.\\pipe", 8},
      {"\\\\?\\C:\\x", 6},
      {"\\\\.\\", 0},
      {"\\x", 0},
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(volumeLength(c.path), c.want) << c.path;
}

TEST(PathRules, JoinCleans) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    std::string_view want;
  };
  // {"C:", ""} gives "C:." because a bare volume gets a ".". With "\\host\share" the share is a
  // root, so ".." finds nothing to take back and is dropped.
  const Case cases[] = {
      {{"", ""}, "."},
      {{"a", ".."}, "."},
      {{"C:", ""}, "C:."},
      {{"", "a", "", "b"}, R"(a\b)"},
      {{"C:/Users//ann/./x", "..", "y"}, R"(C:\Users\ann\y)"},
      {{R"(\\host\share)", "..", "x"}, R"(\\host\share\x)"},
      // A device entry stays where it is: ".." cannot climb out of it, and "\\." is not collapsed
      // into a folder "\pipe" on the current drive.
      {{R"(\\.\pipe)", "Programs"}, R"(\\.\pipe\Programs)"},
      {{R"(\\.\pipe\..\..\x)"}, R"(\\.\pipe\x)"},
      {{"//./pipe/x"}, R"(\\.\pipe\x)"},
      {{R"(\\?\C:\Users\ann)", ".", "x"}, R"(\\?\C:\Users\ann\x)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join(c.elements), c.want) << *c.elements.begin();
}

}  // namespace
}  // namespace qil::winpath
