#pragma once

// Live words: while a recording runs and voice has been heard, the samples so
// far are recognised again and again on a worker of its own, at the lowest
// processor priority, one pass at a time, so the pages can show what is being
// understood. The text is provisional: the note's text still comes from
// transcribe_recording once the recording is over.
//
// The recording worker drives it from its poll loop and is the only one that
// talks to the pages: it hands the worker copies of the samples (`offer`) and
// takes its texts (`take`), both without ever waiting for the worker, whose
// low priority may keep it off the processor for a while. Ending it
// (`cancel`) stops a pass in flight through whisper.cpp's abort callback.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/stt/speech_state.h>

namespace kelvora::stt {

// New audio between two passes at first, and the most a machine that cannot
// keep up is stepped back to.
inline constexpr std::chrono::milliseconds kLiveWordsStep{1000};
inline constexpr std::chrono::milliseconds kLiveWordsLongestStep{8000};
// Quiet after the last voice from which no new pass starts.
inline constexpr std::chrono::milliseconds kLiveWordsQuietStop{1000};

// One recognition of the samples so far (mono, at `rate`): the text, or
// nothing when it failed or `cancelled` was set while it ran. Runs on the
// live-words worker only.
using LivePass = std::function<std::optional<std::string>(std::vector<float> samples, std::uint32_t rate,
                                                          const std::atomic<bool>& cancelled)>;

// The real pass: greedy Turkish recognition, as transcribe_recording does it,
// on a working state of its own made from `context` at the first pass, which
// it holds (and with it the context) until it is destroyed.
LivePass whisper_live_pass(WhisperContext context);

// Whether the environment turns live words off: KELVORA_LIVE_WORDS=0 (for
// comparisons; they are on otherwise).
inline constexpr const char* kLiveWordsVariable = "KELVORA_LIVE_WORDS";
bool live_words_wanted();

// Processors this process may run on (its affinity mask), at least 1.
unsigned usable_processors();

// Puts the calling thread at the lowest priority the system gives without
// privileges (Linux: SCHED_IDLE, else nice 19; Windows: below normal). The
// threads it starts afterwards (whisper.cpp's OpenMP team) start there too on
// Linux.
void lower_thread_priority();

class LiveWords {
 public:
  // Starts the worker, which waits for samples at the lowest priority (or,
  // for tests of its pacing on a busy machine, at the caller's).
  explicit LiveWords(LivePass pass, bool lowest_priority = true);
  // Cancels a pass in flight and waits for the worker to end.
  ~LiveWords();

  LiveWords(const LiveWords&) = delete;
  LiveWords& operator=(const LiveWords&) = delete;

  // Hands the worker a copy of `samples` when it is waiting and at least the
  // current step of new audio has come since the last copy it was given.
  // Never waits for the worker.
  void offer(SampleBuffer& samples, std::uint32_t rate);

  // A text the pages have not seen yet (not empty, not the last one taken),
  // if one is ready. Never waits for the worker.
  std::optional<std::string> take();

  // Stops a pass in flight and any further one; returns at once.
  void cancel();

  // The new audio a pass now waits for: kLiveWordsStep, doubled after every
  // pass that took longer than the audio it was started for.
  std::chrono::milliseconds step() const { return std::chrono::milliseconds(step_ms_.load()); }

 private:
  void run(bool lowest_priority);

  struct Job {
    std::vector<float> samples;
    std::uint32_t rate = 0;
    std::chrono::nanoseconds new_audio{};
  };

  LivePass pass_;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> step_ms_{kLiveWordsStep.count()};
  // Whether the worker waits for a job; set by it, cleared by offer.
  std::atomic<bool> idle_{true};

  // Held by either side only to move a job or a text; the recording worker
  // only tries it, so a worker off the processor never holds it up.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  std::optional<std::string> ready_;

  // The recording worker's own: how far the last copy reached, the last text taken.
  std::size_t offered_ = 0;
  std::string last_taken_;

  std::thread worker_;
};

}  // namespace kelvora::stt
