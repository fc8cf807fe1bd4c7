/*
 * Checks the RtAudio mapping rules against small tables and the stream rules against the scripted
 * host. The mapping tests call the translation functions directly, so they open no audio service.
 * The stream tests play a script on a real delivery thread, close the stream, and then compare the
 * callbacks' counters with the host's record. They use real sleeps, so they check counts and
 * order, not exact times.
 */
#include <RtAudio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <kelvora/audio/audio_input.h>
#include "rtaudio_mapping.h"
#include <kelvora/audio/scripted_device.h>

namespace kelvora::audio {
namespace {

using namespace std::chrono_literals;

TEST(DefaultSampleFormat, PrefersF32ThenI16ThenTheFirstNativeFormat) {
  struct Case {
    unsigned long native;
    const char* expected;  // nullptr: no format at all
  };
  // The mixed sets show the priority: the first holds both F32 and I16 and must give F32, while
  // the fourth has neither and takes the earlier table entry, I24.
  const Case cases[] = {
      {RTAUDIO_SINT16 | RTAUDIO_SINT24 | RTAUDIO_SINT32 | RTAUDIO_FLOAT32, "F32"},
      {RTAUDIO_SINT16 | RTAUDIO_SINT32, "I16"},
      {RTAUDIO_SINT8 | RTAUDIO_SINT32, "I8"},
      {RTAUDIO_SINT24 | RTAUDIO_FLOAT64, "I24"},
      {RTAUDIO_SINT32, "I32"},
      {RTAUDIO_FLOAT64, "F64"},
      {0, nullptr},
  };
  for (const auto& c : cases) {
    const auto format = rtaudio::default_sample_format(c.native);
    if (c.expected == nullptr) {
      EXPECT_FALSE(format) << c.native;
    } else {
      // Stops here when empty, since the next line dereferences the optional.
      ASSERT_TRUE(format) << c.native;
      EXPECT_EQ(format_name(*format), c.expected) << c.native;
    }
  }
}

TEST(DefaultSampleRate, PreferredElseHighestListed) {
  // The preferred rate wins although it is not in the list and a higher one is.
  EXPECT_EQ(rtaudio::default_sample_rate(48000, {44100, 96000}), 48000u);
  // The highest rate sits in the middle, so taking the first or last entry would fail.
  EXPECT_EQ(rtaudio::default_sample_rate(0, {44100, 96000, 48000}), 96000u);
  EXPECT_EQ(rtaudio::default_sample_rate(0, {}), 0u);
}

TEST(RtAudioErrors, MapToTheLayersTexts) {
  using rtaudio::Step;
  struct Case {
    RtAudioError::Type type;
    Step step;
    std::string expected;
  };
  const std::string gone = "The requested device is no longer available. For example, it has been unplugged.";
  // INVALID_USE and INVALID_PARAMETER appear under two steps with different texts. The message
  // "boom" may show up only in the backend-specific rows.
  const Case cases[] = {
      {RtAudioError::INVALID_DEVICE, Step::kBuild, gone},
      {RtAudioError::NO_DEVICES_FOUND, Step::kConfigure, gone},
      {RtAudioError::INVALID_USE, Step::kConfigure, gone},
      {RtAudioError::INVALID_PARAMETER, Step::kConfigure, "The requested stream type is not supported by the device."},
      {RtAudioError::INVALID_PARAMETER, Step::kBuild,
       "The requested stream configuration is not supported by the device."},
      {RtAudioError::INVALID_USE, Step::kBuild,
       "The requested device does not support this capability (invalid argument)"},
      {RtAudioError::SYSTEM_ERROR, Step::kBuild, "A backend-specific error has occurred: boom"},
      {RtAudioError::WARNING, Step::kRun, "A backend-specific error has occurred: boom"},
      {RtAudioError::DRIVER_ERROR, Step::kConfigure, "A backend-specific error has occurred: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtaudio::to_error(c.type, "boom", c.step).text(), c.expected) << c.type;
  }
  // No RtAudio type maps to this kind, so its text is checked on an error built by hand.
  EXPECT_EQ((Error{ErrorKind::kStreamIdOverflow, {}}.text()), "Adding a new stream ID would cause an overflow");
}

// A back end that reports the same run-time error over and over (as RtAudio
// does once its server has died) still reaches the error callback once, and
// no block is delivered after it.
TEST(ScriptedStream, FirstRuntimeErrorEndsDelivery) {
  scripted::Script script;
  script.config = {2, 48000, SampleFormat::kF32};
  script.blocks = scripted::paced(scripted::constant_f32(64, 2, 0.5f), 10, 1ms);
  // Three blocks pass, then the error is raised 1000 times, and the gate must refuse the remaining
  // seven blocks.
  script.runtime_error = scripted::RuntimeError{3, {ErrorKind::kDeviceNotAvailable, {}}, 1000};
  auto record = std::make_shared<scripted::Record>();
  // The script is passed as a copy, so its configuration can still be used below.
  auto device = scripted::make_host(script, record).default_input_device();
  ASSERT_TRUE(device);

  // Declared before the stream, so that an early return destroys the stream, and joins its thread,
  // before the counters the callbacks refer to.
  std::atomic<int> blocks{0};
  std::atomic<int> errors{0};
  auto stream = device->build_input_stream(script.config, F32DataCallback([&](std::span<const float>) { ++blocks; }),
                                           [&](const Error& e) {
                                             EXPECT_EQ(e.kind, ErrorKind::kDeviceNotAvailable);
                                             ++errors;
                                           });
  ASSERT_TRUE(stream);
  // An empty optional means the stream started.
  ASSERT_FALSE(stream.value().play());
  // The wait is bounded, so a stream that delivers nothing fails the checks below instead of
  // hanging the test.
  for (int i = 0; i < 500 && record->blocks_delivered < 3; ++i) std::this_thread::sleep_for(1ms);
  // Leaves time for the seven later blocks, due within about 7 ms, so that one wrongly let through
  // would be counted.
  std::this_thread::sleep_for(50ms);
  stream.value().close();
  stream.value().close();  // idempotent

  // The close has joined the delivery thread, so the counters no longer change.
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(errors, 1);
  // Shows that the error really was repeated while the callback saw it once.
  EXPECT_EQ(record->errors_raised, 1000);
  EXPECT_EQ(record->closes, 1);
}

TEST(ScriptedStream, CloseStopsDeliveryAtOnce) {
  scripted::Script script;
  // The script lasts about 5 s, so a close after 30 ms falls in the middle of delivery.
  script.blocks = scripted::paced(scripted::constant_f32(64, 1, 0.1f), 1000, 5ms);
  auto record = std::make_shared<scripted::Record>();
  auto device = scripted::make_host(script, record).default_input_device();
  std::atomic<int> blocks{0};
  std::atomic<bool> closed{false};
  std::atomic<int> after_close{0};
  {
    auto stream = device->build_input_stream(script.config, F32DataCallback([&](std::span<const float>) {
                                               ++blocks;
                                               // Counts a callback that runs after close() has
                                               // returned, as the flag is set only then.
                                               if (closed) ++after_close;
                                             }),
                                             nullptr);
    ASSERT_TRUE(stream);
    ASSERT_FALSE(stream.value().play());
    std::this_thread::sleep_for(30ms);
    stream.value().close();
    closed = true;
  }
  // Four block periods, in which a delivery thread still running would show itself.
  std::this_thread::sleep_for(20ms);
  // Without a delivered block, the zero checked next would prove nothing.
  EXPECT_GT(blocks, 0);
  EXPECT_EQ(after_close, 0);
  // The destructor closed the stream again at the end of the scope; a second run of the close
  // function would leave -1 here.
  EXPECT_EQ(record->live_streams, 0);
}

}  // namespace
}  // namespace kelvora::audio
