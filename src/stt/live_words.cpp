/*
 * Feeds a growing recording to a worker thread and hands its words back. offer copies the whole
 * buffer into a one-slot job, run takes it and calls the pass with mutex_ released, and take
 * collects the text from a one-slot result. offer and take only try mutex_, giving up until the
 * next poll if it is held, while idle_ keeps a second job from being offered during a pass.
 */
#include <kelvora/stt/live_words.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace kelvora::stt {

bool live_words_wanted() {
  const char* value = std::getenv(kLiveWordsVariable);
  return value == nullptr || std::string_view(value) != "0";
}

LiveWords::LiveWords(LivePass pass, bool lowest_priority)
    : pass_(std::move(pass)), worker_([this, lowest_priority] { run(lowest_priority); }) {}

LiveWords::~LiveWords() {
  cancel();
  worker_.join();
}

void LiveWords::cancel() {
  cancelled_.store(true);
  // Under the lock, so a worker about to wait cannot miss it. Only the
  // worker's moves of a job or a text hold it, never a pass.
  { std::lock_guard lock(mutex_); }
  wake_.notify_one();
}

void LiveWords::offer(SampleBuffer& samples, std::uint32_t rate) {
  if (!idle_.load() || cancelled_.load() || rate == 0) return;
  // New audio needed beyond offered_: at 16000 Hz a 500 ms step is 8000 samples.
  const auto step = static_cast<std::size_t>(step_ms_.load() * rate / 1000);
  std::optional<Job> job;
  samples.with([&](const std::vector<float>& all) {
    if (all.size() < offered_ + step) return;
    job = Job{all, rate, {}};
  });
  if (!job) return;
  const std::size_t count = job->samples.size();
  job->new_audio = std::chrono::nanoseconds(static_cast<std::int64_t>(count - offered_) * 1'000'000'000 / rate);
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // the next poll tries again
  job_ = std::move(job);
  idle_.store(false);
  // Moves on only once the job is placed, so audio refused by a busy lock is still due at the next
  // poll.
  offered_ = count;
  lock.unlock();
  wake_.notify_one();
}

std::optional<std::string> LiveWords::take() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !ready_) return std::nullopt;
  std::string text = std::move(*ready_);
  ready_.reset();
  lock.unlock();
  if (text.empty() || text == last_taken_) return std::nullopt;
  last_taken_ = text;
  return text;
}

void LiveWords::run(bool lowest_priority) {
  if (lowest_priority) lower_thread_priority();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return cancelled_.load() || job_.has_value(); });
      if (cancelled_.load()) return;
      job = std::move(*job_);
      job_.reset();
    }
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> text = pass_(std::move(job.samples), job.rate, cancelled_);
    const auto took = std::chrono::steady_clock::now() - started;
    if (cancelled_.load()) return;
    // Slower than the speech it follows: fewer passes, each over more new audio.
    if (took > job.new_audio) {
      step_ms_.store(std::min<std::int64_t>(step_ms_.load() * 2, kLiveWordsLongestStep.count()));
    }
    {
      std::lock_guard lock(mutex_);
      // A pass without a result leaves an earlier uncollected text in place; a newer text replaces
      // it.
      if (text) ready_ = std::move(text);
    }
    // Set after the text is stored, so no new job is accepted before this one's result is in
    // place.
    idle_.store(true);
  }
}

}  // namespace kelvora::stt
