#include "commands/get.h"

#include "cli/die.h"

namespace qil {

// Placeholders until get and open land.
PasteRef splitRef(std::string_view) { die("not built yet"); }
void cmdGet(Deps&, Config, const std::vector<std::string>&) { die("get is not built yet"); }
void cmdOpen(Deps&, const Config&, std::string_view) { die("open is not built yet"); }

}  // namespace qil
