#pragma once

#include <string>
#include <string_view>
#include <vector>

// Windows hands a program one command-line string, which the program's C runtime splits back into
// words. These build that string so that each word comes back exactly as given.
namespace qil {

// One argument in the form the Microsoft C runtime reads back as exactly that argument: unchanged
// when it is non-empty and holds no space, tab, line feed, vertical tab or double quote; otherwise
// in double quotes, with each double quote escaped by a backslash, and the backslashes that come
// before a double quote or before the closing quote doubled. Other backslashes stay single.
std::string quoteWindowsArgument(std::string_view arg);

// The program path in double quotes (a Windows path holds none, and the first word is read
// without backslash escapes), then each argument quoted as above, separated by single spaces.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace qil
