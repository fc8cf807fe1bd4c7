#pragma once
// One sentence that the Linux and the Windows builds both turn into text with
// the real model (speech from tests/support/speech-f32.sh): both must give
// exactly the text the Linux build gives.
#include <cstdint>

namespace kelvora::stt::testing {

inline constexpr const char* kFixtureSentence = "Bu hafta sonu İstanbul'a gidiyorum.";
inline constexpr std::uint32_t kFixtureRate = 48000;
// What the Linux build hears in it with the checked ggml-tiny.bin
// (models/whisper-tiny.sha256) and Debian 12's espeak-ng 1.51.
inline constexpr const char* kFixtureText = "Bu hafta sonu İstanbul'a gidiyor.";

}  // namespace kelvora::stt::testing
