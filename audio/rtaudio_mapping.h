#pragma once

// How RtAudio's reports translate into the layer's terms. Kept apart from the
// stream code so the rules can be checked without an audio server.

#include <optional>
#include <string>
#include <vector>

#include <kelvora/audio/audio_input.h>

namespace kelvora::audio::rtaudio {

// Where an RtAudio error arose; the same RtAudio kind means different things
// while reading a configuration and while building a stream.
enum class Step { kConfigure, kBuild, kRun };

// RtAudio reports a set of native formats, not one default: F32 when the
// set has it, else I16, else the first format in the set (RtAudio's 24-bit
// format is named "I24"). Empty set: none.
std::optional<SampleFormat> default_sample_format(unsigned long native_formats);

// The device's preferred rate, else the highest rate it lists; 0 when it
// reports neither.
unsigned default_sample_rate(unsigned preferred, const std::vector<unsigned>& rates);

// Maps an RtAudioError::Type and its text to the closest error of the layer;
// anything without a close match is backend-specific with RtAudio's text.
Error to_error(int rtaudio_type, const std::string& message, Step step);

}  // namespace kelvora::audio::rtaudio
