#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/deps.h"
#include "config/config.h"

namespace qil {

// Uploads a file or standard input as a new paste and prints its link.
void cmdUpload(Deps& deps, Config config, const std::vector<std::string>& args);

// The syntax name for a lower-case extension with its dot (".lua"); empty when unknown.
std::string_view syntaxByExt(std::string_view ext);

// UTF-16LE with a byte-order mark becomes UTF-8; a UTF-8 byte-order mark is dropped.
std::string toUTF8(std::string content);

}  // namespace qil
