#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/deps.h"
#include "config/config.h"

namespace qil {

struct PasteRef {
  std::string id;
  std::string keyFragment;
};

// An id or link reduced to (id, key fragment); ends the run for a text that names no paste.
PasteRef splitRef(std::string_view text);

// Fetches a paste and writes it to standard output or the -o file.
void cmdGet(Deps& deps, Config config, const std::vector<std::string>& args);

// Opens the paste's page in the browser.
void cmdOpen(Deps& deps, const Config& config, std::string_view ref);

}  // namespace qil
