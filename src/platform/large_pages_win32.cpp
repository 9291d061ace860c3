#include "platform/large_pages.h"

namespace qil {

// Large pages on Windows need a privilege ordinary users lack; nothing to ask for.
void adviseLargePages(void*, std::size_t) {}

}  // namespace qil
