#pragma once

#include <cstdint>

namespace kelvora::stt {

// Asks for the page-aligned interior of [start, end) to be backed by huge
// pages before it is first touched, where the system offers that.
void advise_huge_pages(std::uintptr_t start, std::uintptr_t end);

// Hands the allocator's free memory back to the system, so that a large
// buffer freed after a transcription does not stay resident.
void return_free_memory();

}  // namespace kelvora::stt
