/*
 * Table tests for the install pieces that run on any system: the folder join and its cleaning
 * under Windows path rules, the exact PowerShell text with quote doubling, path equality that
 * ignores only letter case, and whole-entry matching in a ":"-separated PATH.
 */
#include "selfmanage/install.h"

#include <gtest/gtest.h>

namespace qil {
namespace {

TEST(WindowsInstallFolder, JoinsAndCleans) {
  struct Case {
    const char* localAppData;
    const char* want;
  };
  // The cases show doubled separators, "." and ".." being collapsed, forward slashes turned to
  // backslashes, a drive or share root that ".." cannot climb above ("C:\..\..\Local" stays under
  // C:\), and a relative input giving a relative folder.
  const Case cases[] = {
      {R"(C:\Users\ann\AppData\Local)", R"(C:\Users\ann\AppData\Local\Programs\qil)"},
      {R"(C:\Users\ann\AppData\Local\)", R"(C:\Users\ann\AppData\Local\Programs\qil)"},
      {R"(C:\Users\\ann\.\AppData\Local\\)", R"(C:\Users\ann\AppData\Local\Programs\qil)"},
      {"C:/Users/ann/AppData/Local", R"(C:\Users\ann\AppData\Local\Programs\qil)"},
      {R"(C:\Users\ann\..\bob\Local)", R"(C:\Users\bob\Local\Programs\qil)"},
      {R"(C:\..\..\Local)", R"(C:\Local\Programs\qil)"},
      {R"(C:\)", R"(C:\Programs\qil)"},
      {R"(\\host\share\Local)", R"(\\host\share\Local\Programs\qil)"},
      {R"(\\host\share)", R"(\\host\share\Programs\qil)"},
      {R"(\\.\pipe)", R"(\\.\pipe\Programs\qil)"},
      {R"(\Local)", R"(\Local\Programs\qil)"},
      {"", R"(Programs\qil)"},
      {".", R"(Programs\qil)"},
      {"..", R"(..\Programs\qil)"},
      {R"(a\..\..\b)", R"(..\b\Programs\qil)"},
      {R"(x\..)", R"(Programs\qil)"},
      {"O'Brien", R"(O'Brien\Programs\qil)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowsInstallFolder(c.localAppData), c.want) << c.localAppData;
}

// The fixed tail of the script; it must match pathScript's text character for character.
const char kScriptRest[] =
    "'; $p=[Environment]::GetEnvironmentVariable('Path','User'); if(-not $p){$p=''}; "
    "if(($p -split ';') -notcontains $d){ [Environment]::SetEnvironmentVariable('Path', "
    "($p.TrimEnd(';') + ';' + $d).TrimStart(';'), 'User') }";

TEST(PathScript, QuotesTheFolderAndAppendsTheFixedRest) {
  // Pins the tail's length at 217, so an accidental edit to this constant fails here first.
  ASSERT_EQ(sizeof kScriptRest - 1, 217u);
  EXPECT_EQ(pathScript(R"(C:\Users\ann\AppData\Local\Programs\qil)"),
            std::string(R"($d='C:\Users\ann\AppData\Local\Programs\qil)") + kScriptRest);
  EXPECT_EQ(pathScript(R"(C:\Users\O'Brien's\P)"),
            std::string(R"($d='C:\Users\O''Brien''s\P)") + kScriptRest);
  // Two quotes are doubled to four and follow the opening quote, giving five in a row.
  EXPECT_EQ(pathScript("''"), std::string("$d='''''") + kScriptRest);
  // An empty folder still yields the opening quote followed by the fixed rest.
  EXPECT_EQ(pathScript(""), std::string("$d='") + kScriptRest);
}

TEST(SameWindowsPath, IgnoresLetterCaseOnly) {
  EXPECT_TRUE(sameWindowsPath(R"(C:\Users\Ann\Programs\qil\qil.exe)",
                              R"(c:\users\ann\PROGRAMS\QIL\QIL.EXE)"));
  EXPECT_TRUE(sameWindowsPath(R"(C:\Users\Élodie\qil.exe)", R"(C:\Users\éLODIE\qil.exe)"));
  // A different separator, a "." segment or a short name makes the paths differ: nothing but
  // letter case is folded.
  EXPECT_FALSE(sameWindowsPath(R"(C:\a\qil.exe)", "C:/a/qil.exe"));
  EXPECT_FALSE(sameWindowsPath(R"(C:\a\.\qil.exe)", R"(C:\a\qil.exe)"));
  EXPECT_FALSE(sameWindowsPath(R"(C:\PROGRA~1\qil.exe)", R"(C:\Program Files\qil.exe)"));
}

TEST(PathListsFolder, MatchesWholeEntries) {
  struct Case {
    const char* path;
    bool want;
  };
  // "/home/A" fails because POSIX entries compare case for case; a trailing "/" on an entry is
  // ignored; "bin2" and the parent ".local" are not the folder; "" and "::" hold only empty
  // entries.
  const Case cases[] = {
      {"/home/a/.local/bin", true},
      {"/usr/bin:/home/a/.local/bin:/bin", true},
      {"/usr/bin:/home/a/.local/bin/", true},
      {"/usr/bin:/home/a/.local/bin2", false},
      {"/usr/bin:/home/a/.local", false},
      {"/home/A/.local/bin", false},
      {"", false},
      {"::", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pathListsFolder(c.path, "/home/a/.local/bin"), c.want) << c.path;
}

}  // namespace
}  // namespace qil
