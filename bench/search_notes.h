// The notes the search benchmarks search: 25 everyday words each, and every
// rare word in the same number of notes whatever their count.
#pragma once

#include <string>
#include <vector>

namespace kelvora::bench {

// Words found in 20 notes each, as a name or a place a user looks up would be.
extern const std::vector<std::string> kRareWords;

// `count` notes, the same every run (a fixed seed).
std::vector<std::string> search_note_texts(int count);

}  // namespace kelvora::bench
