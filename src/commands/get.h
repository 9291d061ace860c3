#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/deps.h"
#include "config/config.h"
#include "platform/result.h"

namespace qil {

struct PasteRef {
  std::string id;
  std::string keyFragment;
};

// An id or link reduced to (id, key fragment); ends the run for a text that names no paste.
PasteRef splitRef(std::string_view text);

// Fetches a paste and writes it to standard output or the -o file.
void cmdGet(Deps& deps, Config config, const std::vector<std::string>& args);

// Writes the content of -o: a regular file (or a new one) is replaced whole, so a failed write
// leaves no short file; an existing file keeps its mode, a new one gets 0644. Anything else the
// name is (a symbolic link, a pipe, a device) is opened the ordinary way and written in place.
Status saveOutput(const std::string& path, std::string_view bytes);

// Opens the paste's page in the browser.
void cmdOpen(Deps& deps, const Config& config, std::string_view ref);

}  // namespace qil
