#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qil {

void adviseLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole 2 MiB ranges inside the buffer; the edges stay as they are.
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (size < 2 * kLarge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t last = (begin + size) & ~(kLarge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace qil
