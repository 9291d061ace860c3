#include "commands/upload.h"

#include "cli/die.h"

namespace qil {

// Placeholders until upload lands.
void cmdUpload(Deps&, Config, const std::vector<std::string>&) { die("upload is not built yet"); }
std::string_view syntaxByExt(std::string_view) { return {}; }
std::string toUTF8(std::string content) { return content; }

}  // namespace qil
