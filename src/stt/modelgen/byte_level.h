#pragma once
// The byte-level BPE vocabulary (GPT-2's, which Whisper's tokenizer extends)
// spells every byte as one printable character: the printable Latin-1 bytes
// as themselves, the other 68 as U+0100 onwards in byte order. The ggml
// format stores each token's raw bytes instead.
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::modelgen {

// The raw bytes a vocabulary entry (UTF-8 text) stands for, or nothing when
// it holds a character outside the byte alphabet or is not UTF-8.
std::optional<std::string> byte_level_bytes(std::string_view token);

}  // namespace kelvora::modelgen
