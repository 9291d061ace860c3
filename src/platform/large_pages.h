#pragma once

#include <cstddef>

namespace qil {

// Asks the system to back a large buffer that is about to be written with large pages, where it
// offers them: a 50 MiB envelope then costs a few dozen page faults instead of thousands. Only a
// hint, and none for buffers of a few MiB or less; call it before the first write.
void adviseLargePages(void* data, std::size_t size);

}  // namespace qil
