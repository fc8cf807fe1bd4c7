#pragma once
// whisper.cpp and ggml write their own log lines to standard error (some 30
// at every start, 8 per transcription), which bury the program's own. The
// app lets them through only when asked: KELVORA_WHISPER_LOG=1.

namespace kelvora::stt {

inline constexpr const char* kWhisperLogVariable = "KELVORA_WHISPER_LOG";

// True when the environment asks for whisper.cpp's log lines.
bool whisper_log_wanted();

// Sends whisper.cpp's and ggml's log lines to standard error when `show`,
// else nowhere. Before the model is loaded, from one thread.
void route_whisper_log(bool show);

}  // namespace kelvora::stt
