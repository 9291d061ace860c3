/*
 * Runs a table of paths through baseName and extension. It covers both separators, drives, shares,
 * trailing separators, dot files, and a trailing dot that yields the extension ".".
 */
#include "commands/path_rules.h"

#include <gtest/gtest.h>

namespace qil::winpath {
namespace {

TEST(PathRules, BaseNameAndExtension) {
  struct Case {
    std::string_view path, base, ext;
  };
  // A leading dot counts as the extension (".bashrc"), and only the last dot counts
  // ("archive.tar.gz" gives ".gz").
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
  };
  for (const auto& c : cases) {
    // The path is printed with the failure so the failing row can be seen.
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
  }
}

}  // namespace
}  // namespace qil::winpath
