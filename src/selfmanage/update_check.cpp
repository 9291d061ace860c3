#include "selfmanage/update_check.h"

namespace qil {

// Placeholders until the update check lands.
class CompletionSignal {};
std::shared_ptr<CompletionSignal> startUpdateCheck(Deps&, SharedConfig&) { return nullptr; }
void finishUpdateCheck(Deps&, const std::shared_ptr<CompletionSignal>&, SharedConfig&) {}
bool newer(std::string_view, std::string_view) { return false; }

}  // namespace qil
