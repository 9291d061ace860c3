#pragma once

#include <string>
#include <vector>

namespace qil {

// The command-line words after the program's own name, in UTF-8. On Windows they are read from
// the process's UTF-16 command line, so words in any script arrive intact whatever the code page;
// elsewhere they are argv as given.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace qil
