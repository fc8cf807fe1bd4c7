/*
 * Passes memory hints to Linux through madvise and malloc_trim, ignoring their results.
 */
#include "memory_advice.h"

#include <malloc.h>
#include <sys/mman.h>

namespace kelvora::stt {

namespace {
constexpr std::uintptr_t kHugePage = 2u << 20;
}

void advise_huge_pages(std::uintptr_t start, std::uintptr_t end) {
  // Start rounds up and end down: 3 to 9 MiB becomes 4 to 8.
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void return_free_memory() { malloc_trim(0); }

}  // namespace kelvora::stt
