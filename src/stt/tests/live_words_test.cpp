// The live-words worker with a pass of the test's own: when it gets samples,
// that it runs one pass at a time, steps back when passes are slower than the
// speech, hands each new text over once, and stops a pass in flight.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/stt/live_words.h>

namespace kelvora::stt {
namespace {

using namespace std::chrono_literals;

// 100 samples a second: one second of audio is 100 samples.
constexpr std::uint32_t kRate = 100;
// The worker at the test's own priority: at the idle one, a busy machine (the
// other tests beside) keeps it off the processor for seconds, and the timings
// here are about its pacing, not its priority (which the recording's tests
// check).
constexpr bool kCallersPriority = false;

// A pass the test controls: it records what it was given, then waits until
// the test lets it answer (or until it is cancelled).
class ScriptedPass {
 public:
  LivePass pass() {
    return [this](std::vector<float> samples, std::uint32_t rate, const std::atomic<bool>& cancelled) {
      std::unique_lock lock(mutex_);
      given_.push_back(samples.size());
      EXPECT_EQ(rate, kRate);
      ++running_;
      max_running_ = std::max(max_running_, running_);
      changed_.notify_all();
      // Polls the flag as whisper.cpp's abort callback does.
      while (answers_.empty() && !cancelled.load()) changed_.wait_for(lock, 5ms);
      --running_;
      if (cancelled.load()) {
        saw_cancel_ = true;
        changed_.notify_all();
        return std::optional<std::string>{};
      }
      auto answer = std::move(answers_.front());
      answers_.erase(answers_.begin());
      std::this_thread::sleep_for(answer.takes);
      changed_.notify_all();
      return std::optional<std::string>(std::move(answer.text));
    };
  }

  void answer(std::string text, std::chrono::milliseconds takes = 0ms) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(text), takes});
    changed_.notify_all();
  }

  // Waits until `count` passes have started.
  bool started(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return given_.size() >= count; });
  }

  bool saw_cancel() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return saw_cancel_; });
  }

  std::vector<std::size_t> given() {
    std::lock_guard lock(mutex_);
    return given_;
  }

  int max_running() {
    std::lock_guard lock(mutex_);
    return max_running_;
  }

 private:
  struct Answer {
    std::string text;
    std::chrono::milliseconds takes;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> given_;
  std::vector<Answer> answers_;
  int running_ = 0;
  int max_running_ = 0;
  bool saw_cancel_ = false;
};

void grow(SampleBuffer& samples, std::size_t to) {
  samples.with([&](std::vector<float>& all) { all.resize(to, 0.5f); });
}

// What the recording worker does at each poll, until `done` holds or
// `longest` has passed; returns the texts taken.
template <typename Done>
std::vector<std::string> poll_until(LiveWords& live, SampleBuffer& samples, Done done,
                                    std::chrono::milliseconds longest = 10s) {
  std::vector<std::string> taken;
  const auto until = std::chrono::steady_clock::now() + longest;
  while (!done(taken) && std::chrono::steady_clock::now() < until) {
    if (auto text = live.take()) taken.push_back(*text);
    live.offer(samples, kRate);
    std::this_thread::sleep_for(5ms);
  }
  return taken;
}

const auto kNever = [](const std::vector<std::string>&) { return false; };

TEST(LiveWords, OnePassAtATimeOnceAStepOfNewAudioHasComeAndEachNewTextOnce) {
  ScriptedPass scripted;
  SampleBuffer samples;
  LiveWords live(scripted.pass(), kCallersPriority);

  grow(samples, 99);  // under a second
  live.offer(samples, kRate);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(scripted.given().empty());

  grow(samples, 100);
  live.offer(samples, kRate);
  ASSERT_TRUE(scripted.started(1));
  // Audio goes on coming while the pass runs: nothing more is handed over.
  grow(samples, 400);
  live.offer(samples, kRate);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(scripted.given(), (std::vector<std::size_t>{100}));

  scripted.answer("Yarın");
  auto taken = poll_until(live, samples, [&](auto& t) { return t.size() == 1; });
  EXPECT_EQ(taken, (std::vector<std::string>{"Yarın"}));
  // The next pass takes everything so far, at once: more than a step came.
  ASSERT_TRUE(scripted.started(2));
  EXPECT_EQ(scripted.given().back(), 400u);

  // The same text again, and an empty one, are not handed over.
  std::vector<std::string> later;
  for (const char* text : {"Yarın", ""}) {
    scripted.answer(text);
    const std::size_t passes = scripted.given().size();
    grow(samples, samples.load().size() + 100);
    for (auto& t : poll_until(live, samples, [&](auto&) { return scripted.given().size() > passes; }))
      later.push_back(t);
  }
  scripted.answer("Yarın saat onda");
  for (auto& t : poll_until(live, samples, [&](auto& t) { return !t.empty(); })) later.push_back(t);
  EXPECT_EQ(later, (std::vector<std::string>{"Yarın saat onda"}));
  EXPECT_EQ(scripted.max_running(), 1);
  EXPECT_EQ(live.step(), kLiveWordsStep);
}

TEST(LiveWords, APassSlowerThanItsNewAudioStepsBackToFewerPasses) {
  ScriptedPass scripted;
  SampleBuffer samples;
  LiveWords live(scripted.pass(), kCallersPriority);
  grow(samples, 100);
  live.offer(samples, kRate);
  ASSERT_TRUE(scripted.started(1));
  // A second of new audio took 1.1 s to recognise.
  scripted.answer("bir", 1100ms);
  poll_until(live, samples, [&](auto& t) { return !t.empty(); });
  EXPECT_EQ(live.step(), 2 * kLiveWordsStep);

  // Now a pass waits for two seconds of new audio.
  grow(samples, 299);
  poll_until(live, samples, kNever, 200ms);
  EXPECT_EQ(scripted.given().size(), 1u);
  grow(samples, 300);
  live.offer(samples, kRate);
  ASSERT_TRUE(scripted.started(2));
  scripted.answer("bir iki");
  poll_until(live, samples, [&](auto& t) { return !t.empty(); });
  EXPECT_EQ(live.step(), 2 * kLiveWordsStep) << "a pass quicker than its audio keeps the step";
}

TEST(LiveWords, CancelStopsAPassInFlightAndNothingIsHandedOverAfterIt) {
  ScriptedPass scripted;
  SampleBuffer samples;
  auto live = std::make_unique<LiveWords>(scripted.pass(), kCallersPriority);
  grow(samples, 100);
  live->offer(samples, kRate);
  ASSERT_TRUE(scripted.started(1));
  live->cancel();
  EXPECT_TRUE(scripted.saw_cancel());
  scripted.answer("geç kalan");
  grow(samples, 1000);
  live->offer(samples, kRate);
  EXPECT_EQ(live->take(), std::nullopt);
  const auto before = std::chrono::steady_clock::now();
  live.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(scripted.given().size(), 1u);
}

TEST(LiveWords, EndsAtOnceWhenNoPassEverRan) {
  ScriptedPass scripted;
  const auto before = std::chrono::steady_clock::now();
  { LiveWords live(scripted.pass(), kCallersPriority); }
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(scripted.given().empty());
}

}  // namespace
}  // namespace kelvora::stt
