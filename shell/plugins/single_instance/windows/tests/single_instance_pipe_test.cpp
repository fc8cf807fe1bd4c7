// The named-pipe single-instance guard, with this test process as the
// running copy and later copies both in-process and as real processes.
#include <windows.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <variant>

#include <kelvora/single_instance/handover.h>
#include <kelvora/common/utf8.h>
#include "pipe_receiver.h"
#include <kelvora/single_instance/single_instance.h>
#include "single_instance_pipe.h"

using namespace std::chrono_literals;
using namespace kelvora::shell::windows_instance;

namespace {

// A fresh id per test, so no test meets another's (or an earlier run's) running copy.
std::string fresh_id() {
  // One device serves the whole run, and each id joins two of its numbers in decimal.
  static std::random_device random;
  return "tr.kelvora.test-" + std::to_string(random()) + std::to_string(random());
}

// What the running copy received, in order.
class Received {
 public:
  // The returned sink holds a plain pointer to this object, so a Received must outlive the guard
  // or receiver that uses it. The tests get this by declaring it first.
  kelvora::shell::HandOverSink sink() {
    return [this](kelvora::shell::HandOver h) {
      std::lock_guard lock(mutex_);
      all_.push_back(std::move(h));
      changed_.notify_all();
    };
  }
  // Returns as soon as at least `count` messages are in, or false at the timeout. A test that
  // needs an exact number must check the size as well.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return all_.size() >= count; });
  }
  // Hands out a copy, so a test can read it without the lock while the sink may still be adding.
  std::vector<kelvora::shell::HandOver> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<kelvora::shell::HandOver> all_;
};

// Claims `id` as the first copy and returns the guard; the id stays taken until the caller drops
// it. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
kelvora::shell::InstanceGuard running_copy(const std::string& id, Received& received) {
  auto claim = kelvora::shell::claim_single_instance({.id = id}, {.args = {"kelvora.exe"}, .cwd = {}}, received.sink());
  EXPECT_TRUE(claim) << claim.error().message;
  EXPECT_TRUE(std::holds_alternative<kelvora::shell::RunningCopy>(*claim));
  // If the claim ended in another state, std::get throws here, so no test goes on with a guard
  // that was never won.
  return std::move(std::get<kelvora::shell::RunningCopy>(*claim).guard);
}

// Runs a program to its end; its exit code, or -1.
int run(const std::wstring& command_line, DWORD timeout_ms = 30000) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  std::wstring line = command_line;
  // CreateProcessW may write into the command line it is given, hence the mutable copy in `line`.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  // Owning both handles at once closes them on every return below.
  const Handle thread(process.hThread), child(process.hProcess);
  if (WaitForSingleObject(child.get(), timeout_ms) != WAIT_OBJECT_0) {
    // A child that hangs is ended so that it does not linger after the test. The caller sees -1,
    // not the 99 given here.
    TerminateProcess(child.get(), 99);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return static_cast<int>(code);
}

// Looks for the probe beside the running test executable, whatever the working directory is.
std::wstring probe_path() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(self).parent_path() / PROBE_NAME).wstring();
}

// Sends raw bytes as one message; true when the running copy acknowledged.
bool send_raw(const std::string& id, const std::string& bytes) {
  auto name = pipe_name(id);
  return name && send_hand_over(*name, bytes, 2s);
}

// The letters outside ASCII reveal any step that converts the text through a narrower code page.
const std::string kLink = "kelvora://auth/google?ticket=ğüşıöç-İ";

TEST(SingleInstancePipe, ALaterCopyInThisProcessHandsOverItsArgumentsOnce) {
  const std::string id = fresh_id();
  Received received;
  auto guard = running_copy(id, received);
  const kelvora::shell::HandOver later{.args = {"C:\\Program Files\\Kelvora\\kelvora.exe", kLink},
                                       .cwd = "C:\\Kullanıcılar"};
  // The later copy's own sink must stay unused, so a call to it fails the test.
  auto claim =
      kelvora::shell::claim_single_instance({.id = id}, later, [](kelvora::shell::HandOver) { ADD_FAILURE(); });
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_TRUE(std::holds_alternative<kelvora::shell::HandedOver>(*claim));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.all().front(), later);
}

TEST(SingleInstancePipe, ASecondProcessHandsOverTurkishArgumentsAndExitsZero) {
  const std::string id = fresh_id();
  Received received;
  auto guard = running_copy(id, received);
  // The path, the link and the last argument are quoted; without quotes "bir iki" would arrive as
  // two arguments.
  const std::wstring command =
      L"\"" + probe_path() + L"\" " + kelvora::wide_of(id) + L" \"" + kelvora::wide_of(kLink) + L"\" \"bir iki\"";
  // The probe exits with 0 only after a hand-over; 3 would mean that it became the running copy
  // itself.
  EXPECT_EQ(run(command), 0);
  ASSERT_TRUE(received.wait_for(1));
  const auto got = received.all().front();
  // The probe drops the id from what it sends, so its own path, the link and "bir iki" remain:
  // three arguments.
  ASSERT_EQ(got.args.size(), 3u);
  EXPECT_EQ(got.args[1], kLink);
  EXPECT_EQ(got.args[2], "bir iki");
  EXPECT_EQ(received.all().size(), 1u);
}

TEST(SingleInstancePipe, MalformedAndOversizedMessagesAreRefusedAndTheGuardServesOn) {
  const std::string id = fresh_id();
  Received received;
  auto guard = running_copy(id, received);
  const std::string good = kelvora::shell::encode_hand_over({.args = {"kelvora.exe", kLink}, .cwd = {}}, 42);
  std::string trailing = good + "x";
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  // In order: no valid header, no bytes at all, one byte short, one byte too many, a changed first
  // byte, and one byte over the size limit.
  const std::string cases[] = {"garbage", "",          good.substr(0, good.size() - 1),
                               trailing,  wrong_magic, std::string(kelvora::shell::kHandOverMaxBytes + 1, 'K')};
  // All six go to the same guard in turn, so a refusal that stopped the receiver would show in the
  // good message that follows.
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    EXPECT_FALSE(send_raw(id, bytes));
  }
  EXPECT_TRUE(send_raw(id, good));
  // Three of the refused messages were made from this one, whose id is 42. Had a refusal marked
  // that id as seen, the good message would be acknowledged as a repeat and never arrive here.
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.all().size(), 1u);
}

TEST(SingleInstancePipe, ARetryWithTheSameIdIsAcknowledgedButForwardedOnce) {
  const std::string id = fresh_id();
  Received received;
  auto guard = running_copy(id, received);
  // A sender that missed its acknowledgement can repeat the same bytes. Id 7 goes out twice and id
  // 8 once, so three sends are acknowledged but two hand-overs arrive.
  const std::string message = kelvora::shell::encode_hand_over({.args = {"kelvora.exe", kLink}, .cwd = {}}, 7);
  EXPECT_TRUE(send_raw(id, message));
  EXPECT_TRUE(send_raw(id, message));
  EXPECT_TRUE(send_raw(id, kelvora::shell::encode_hand_over({.args = {"kelvora.exe"}, .cwd = {}}, 8)));
  ASSERT_TRUE(received.wait_for(2));
  // wait_for returns at the second arrival; the pause gives a wrongly forwarded repeat time to
  // appear before the exact count.
  Sleep(200);
  ASSERT_EQ(received.all().size(), 2u);
  EXPECT_EQ(received.all()[0].args.back(), kLink);
  EXPECT_EQ(received.all()[1].args.back(), "kelvora.exe");
}

TEST(SingleInstancePipe, AnIdlePeerDoesNotHoldUpAnother) {
  const std::string id = fresh_id();
  Received received;
  auto guard = running_copy(id, received);
  auto name = pipe_name(id);
  ASSERT_TRUE(name);
  // Connected and silent.
  Handle idle(CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(idle);
  const auto start = std::chrono::steady_clock::now();
  // `idle` is still connected, and one pipe instance serves one client at a time, so this send
  // needs a further instance.
  EXPECT_TRUE(send_raw(id, kelvora::shell::encode_hand_over({.args = {"kelvora.exe"}, .cwd = {}}, 9)));
  // The bound lies below send_raw's 2 s timeout, so a send that had to wait out most of that time
  // fails too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(SingleInstancePipe, AClientOfAnotherUserIsRefused) {
  // Wine runs every process as one user; the receiver's check is replaced
  // with one that finds a stranger, to see that a refused peer gets nothing.
  const std::string id = fresh_id();
  auto name = pipe_name(id);
  auto security = PipeSecurity::for_current_user();
  ASSERT_TRUE(name && security);
  // The pipe is made directly, without win_election, because the receiver is built by hand to take
  // the replaced check. This must come before `security` is moved into it.
  auto first = create_instance(*name, *security, true);
  ASSERT_TRUE(first) << first.error().message;
  Received received;
  {
    PipeReceiver receiver(*name, std::move(*security), std::move(*first), received.sink(), {},
                          [](HANDLE) { return false; });
    EXPECT_FALSE(send_raw(id, kelvora::shell::encode_hand_over({.args = {"kelvora.exe", kLink}, .cwd = {}}, 1)));
  }
  EXPECT_TRUE(received.all().empty());
  // And the real check knows this process's own user.
  EXPECT_TRUE(current_user_sid());
}

TEST(SingleInstancePipe, TheNameIsFreeOnceTheRunningCopyIsGoneAndAutomationNeverHandsOver) {
  const std::string id = fresh_id();
  Received received;
  {
    auto guard = running_copy(id, received);
    // With may_hand_over off, the claim ends as Unguarded although a copy is running. The empty
    // sink is enough, since this copy receives nothing.
    auto claim =
        kelvora::shell::claim_single_instance({.id = id, .may_hand_over = false}, {.args = {"x"}, .cwd = {}}, {});
    ASSERT_TRUE(claim);
    EXPECT_TRUE(std::holds_alternative<kelvora::shell::Unguarded>(*claim));
  }
  EXPECT_TRUE(received.all().empty());
  // The guard went out of scope with the block above, and running_copy itself expects the same id
  // to be won again.
  auto again = running_copy(id, received);
}

TEST(SingleInstancePipe, ACopyThatCannotReachTheHolderGoesOnAloneAtItsDeadline) {
  const std::string id = fresh_id();
  // Won the election but never opened its pipe, as a copy hung in start-up.
  auto holder = win_election(id);
  // Two checks are needed: the call succeeded, and the optional holds the mutex rather than
  // reporting another holder.
  ASSERT_TRUE(holder && *holder);
  const auto start = std::chrono::steady_clock::now();
  auto claim =
      kelvora::shell::claim_single_instance({.id = id, .reach_deadline = 300ms}, {.args = {"x"}, .cwd = {}}, {});
  ASSERT_TRUE(claim);
  EXPECT_TRUE(std::holds_alternative<kelvora::shell::Unreached>(*claim));
  // Far above the 300 ms deadline to allow for a slow machine, yet enough to catch a claim that
  // ignores it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Once the holder is gone, the next copy wins.
  holder->reset();
  Received received;
  auto guard = running_copy(id, received);
}

}  // namespace
