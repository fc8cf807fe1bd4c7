#include "memory_advice.h"

#include <malloc.h>

namespace kelvora::stt {

// Large pages on Windows need a privilege an ordinary user lacks; ordinary
// pages it is.
void advise_huge_pages(std::uintptr_t, std::uintptr_t) {}

void return_free_memory() { _heapmin(); }

}  // namespace kelvora::stt
