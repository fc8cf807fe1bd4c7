#pragma once

// Recording from the default microphone: `start_recording` claims the
// recording flag and hands the work to a detached worker, which sets up the
// capture stream, polls for silence or a stop request, and reports the
// outcome as one event: "recording-silence" (payload null) after a recording,
// or "recording-error" (payload the Turkish message) when set-up failed.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include <kelvora/audio/audio_input.h>
#include <kelvora/stt/speech_state.h>

namespace kelvora::stt {

// How events leave the core; the app wires it to the shell's (thread-safe)
// event emission. Called on the recording worker's thread.
using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

inline constexpr int POLL_INTERVAL_MS = 200;

// Returns at once. If a recording is already running it does nothing at all;
// otherwise it empties the samples, clears a pending stop request and starts
// a worker that records from `host`'s default input device.
void start_recording(const SpeechState& state, Emit emit, audio::Host host);
// The same, on the system's audio service.
void start_recording(const SpeechState& state, Emit emit);

// Asks the running recording (if any) to end at its next poll. A request
// made while idle is harmless: the next start_recording clears it.
void stop_recording_manually(const SpeechState& state);

}  // namespace kelvora::stt
