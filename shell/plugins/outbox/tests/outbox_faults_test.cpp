// The outbox when its file cannot be written as it is: locked by another
// process, on a full disk (a small tmpfs), reached through a symbolic link,
// read-only. No note is lost or hidden, and only a damaged file is moved
// aside. Mounting needs root (and a mount namespace of the test's own); where
// it cannot be had, those cases are skipped.
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/outbox/outbox.h>

namespace kelvora::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr Outbox::Options kQuick{50ms, 100ms};

// Another process holding an exclusive lock on `file` for `hold`: returns
// once the lock is held; the process ends by itself afterwards.
class LockHolder {
 public:
  LockHolder(const fs::path& file, std::chrono::milliseconds hold) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      sqlite3* db = nullptr;
      int ok =
          sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
          sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
      char byte = ok ? 'y' : 'n';
      (void)!write(ready[1], &byte, 1);
      std::this_thread::sleep_for(hold);
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    locked_ = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// The statuses an outbox told, as they came.
struct Heard {
  std::mutex mutex;
  std::vector<OutboxState> states;
  Outbox::Listener listener() {
    return [this](const OutboxStatus& status) {
      std::lock_guard lock(mutex);
      states.push_back(status.state);
    };
  }
  std::vector<OutboxState> said() {
    std::lock_guard lock(mutex);
    return states;
  }
};

bool eventually(const std::function<bool()>& check, std::chrono::seconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

// This process's mounts are its own from here on, so a test's tmpfs or
// read-only bind mount never shows outside it, even if the test dies.
bool own_mounts() {
  static const bool owned =
      geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return owned;
}

class OutboxFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvora-outbox-faults-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    folder_ = dir_ / "data";
    fs::create_directories(folder_);
    file_ = folder_ / "outbox.sqlite3";
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    mounts_.clear();
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Notes written by an earlier run of the app.
  void seed(int count, const fs::path& file) {
    auto opened = OutboxStore::open(file);
    ASSERT_TRUE(opened) << opened.error().message;
    for (int i = 1; i <= count; ++i) ASSERT_TRUE(opened->store.add("id:1", "not " + std::to_string(i), false));
  }
  void seed(int count) { seed(count, file_); }

  // Every file in the folder whose name says it was moved aside.
  std::vector<std::string> moved_aside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
        names.push_back(entry.path().filename().string());
      }
    }
    return names;
  }

  static std::vector<std::string> texts(Outbox& outbox) {
    std::vector<std::string> out;
    auto notes = outbox.waiting("id:1");
    if (notes) {
      for (const auto& kept : *notes) out.push_back(kept.note.text);
    }
    return out;
  }

  static std::vector<std::string> numbered(int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back("not " + std::to_string(i));
    return out;
  }

  // A tmpfs of `bytes` on the folder; false where it cannot be had.
  bool small_disk(std::size_t bytes) {
    if (!own_mounts()) return false;
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts_.push_back(folder_);
    return true;
  }

  // Takes every byte left on the folder's disk.
  void fill_disk() {
    const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  void free_disk() { fs::remove(folder_ / "filler"); }

  // The folder made read-only for everyone, root too: a read-only bind mount.
  bool read_only_folder() {
    if (!own_mounts()) return false;
    if (mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(folder_);
    return mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

  fs::path dir_;
  fs::path folder_;
  fs::path file_;
  std::vector<fs::path> mounts_;
};

TEST_F(OutboxFaults, AFileLockedAtStartIsWaitedForAndItsNotesComeBackWithTheNewOne) {
  seed(5);
  LockHolder other(file_, 3s);
  ASSERT_TRUE(other.locked());
  Heard heard;
  Outbox outbox(file_, kQuick, heard.listener());
  EXPECT_EQ(outbox.status().state, OutboxState::kWaitingForFile);
  // Kept in memory meanwhile, and listed with the others.
  auto kept = outbox.add("id:1", "kilitliyken", true);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_FALSE(kept->on_disk);
  EXPECT_EQ(texts(outbox), std::vector<std::string>{"kilitliyken"});

  ASSERT_TRUE(eventually([&] { return outbox.peek().state == OutboxState::kReady; }));
  auto all = numbered(5);
  all.push_back("kilitliyken");
  EXPECT_EQ(texts(outbox), all);
  EXPECT_EQ(outbox.peek().unsaved, 0u);
  EXPECT_TRUE(moved_aside().empty());
  EXPECT_EQ(heard.said().back(), OutboxState::kReady);
  // The page still knows the note by the id it was given; it goes.
  EXPECT_TRUE(*outbox.remove("id:1", kept->note.id));
  EXPECT_EQ(texts(outbox), numbered(5));
}

TEST_F(OutboxFaults, AKeepWhileAnotherProgramHoldsTheFileWaitsInMemoryAndIsWrittenAfterwards) {
  seed(2);
  Heard heard;
  Outbox outbox(file_, kQuick, heard.listener());
  ASSERT_EQ(outbox.status().state, OutboxState::kReady);
  EXPECT_EQ(texts(outbox), numbered(2));  // as the page lists them at start
  {
    LockHolder other(file_, 2s);
    ASSERT_TRUE(other.locked());
    auto kept = outbox.add("id:1", "not 3", false);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_FALSE(kept->on_disk);
    EXPECT_EQ(outbox.peek().state, OutboxState::kWaitingForFile);
    // A sent note's removal waits too, and it is not listed again.
    auto listed = outbox.waiting("id:1");
    ASSERT_TRUE(listed);
    ASSERT_TRUE(*outbox.remove("id:1", listed->front().note.id));
    EXPECT_EQ(texts(outbox), (std::vector<std::string>{"not 2", "not 3"}));
  }
  ASSERT_TRUE(eventually([&] { return outbox.peek().state == OutboxState::kReady; }));
  auto reread = OutboxStore::open(file_);
  ASSERT_TRUE(reread);
  std::vector<std::string> on_disk;
  auto notes = reread->store.waiting("id:1");
  ASSERT_TRUE(notes);
  for (const auto& note : *notes) on_disk.push_back(note.text);
  EXPECT_EQ(on_disk, (std::vector<std::string>{"not 2", "not 3"}));
  EXPECT_TRUE(moved_aside().empty());
}

TEST_F(OutboxFaults, AFullDiskAtStartShowsTheNotesKeepsANewOneInMemoryAndWritesItWhenSpaceReturns) {
  if (!small_disk(256 * 1024)) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  seed(20);
  fill_disk();
  Outbox outbox(file_, kQuick, {});
  OutboxStatus status = outbox.status();
  EXPECT_EQ(status.state, OutboxState::kDiskFull) << status.reason;
  EXPECT_EQ(texts(outbox), numbered(20));
  ASSERT_TRUE(outbox.set_draft("id:1", "yarım"));
  auto kept = outbox.add("id:1", "not 21", true);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_FALSE(kept->on_disk);
  EXPECT_EQ(outbox.peek().unsaved, 1u);
  EXPECT_EQ(texts(outbox), numbered(21));
  EXPECT_EQ(*outbox.draft("id:1"), std::nullopt);
  EXPECT_TRUE(moved_aside().empty());

  free_disk();
  ASSERT_TRUE(eventually([&] { return outbox.peek().state == OutboxState::kReady; }));
  auto reread = OutboxStore::open(file_);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->store.waiting("id:1")->size(), 21u);
  EXPECT_EQ(*reread->store.draft("id:1"), std::nullopt);
}

TEST_F(OutboxFaults, AKeepOnADiskThatFillsUpWaitsInMemoryUntilThereIsSpace) {
  if (!small_disk(256 * 1024)) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  seed(3);
  Heard heard;
  Outbox outbox(file_, kQuick, heard.listener());
  ASSERT_EQ(outbox.status().state, OutboxState::kReady);
  fill_disk();
  auto kept = outbox.add("id:1", std::string(8000, 'u'), false);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_FALSE(kept->on_disk);
  EXPECT_EQ(outbox.peek().state, OutboxState::kDiskFull);
  ASSERT_EQ(outbox.waiting("id:1")->size(), 4u);
  free_disk();
  ASSERT_TRUE(eventually([&] { return outbox.peek().state == OutboxState::kReady; }));
  EXPECT_EQ((std::vector<OutboxState>{OutboxState::kDiskFull, OutboxState::kReady}), heard.said());
  auto reread = OutboxStore::open(file_);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->store.waiting("id:1")->size(), 4u);
}

TEST_F(OutboxFaults, ASymbolicLinkIsFollowed) {
  const fs::path elsewhere = dir_ / "elsewhere" / "notes.sqlite3";
  fs::create_directories(elsewhere.parent_path());
  seed(2, elsewhere);
  fs::create_symlink(elsewhere, file_);
  {
    Outbox outbox(file_, kQuick, {});
    EXPECT_EQ(outbox.status().state, OutboxState::kReady);
    EXPECT_EQ(texts(outbox), numbered(2));
    auto kept = outbox.add("id:1", "not 3", false);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->on_disk);
  }
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_TRUE(moved_aside().empty());
  auto reread = OutboxStore::open(elsewhere);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->store.waiting("id:1")->size(), 3u);
}

TEST_F(OutboxFaults, AFileOrFolderThatMayNotBeWrittenIsSaidItsNotesListedAndNewNotesRefused) {
  const struct {
    const char* name;
    bool as_root;  // made with a read-only mount, which binds root too
    std::function<bool()> spoil;
  } cases[] = {
      {"a read-only folder (mount)", true, [this] { return read_only_folder(); }},
      {"a read-only file", false,
       [this] {
         fs::permissions(file_, fs::perms::owner_read);
         return true;
       }},
      {"a read-only folder", false,
       [this] {
         fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    seed(4);
    if (c.as_root != (geteuid() == 0)) continue;  // root writes past the permission bits
    if (!c.spoil()) GTEST_SKIP() << "no read-only mount here";
    Outbox outbox(file_, kQuick, {});
    OutboxStatus status = outbox.status();
    EXPECT_EQ(status.state, OutboxState::kNotWritable) << status.reason;
    EXPECT_EQ(texts(outbox), numbered(4));
    auto kept = outbox.add("id:1", "not 5", false);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().fault, OutboxFault::kNotWritable);
    // A note sent from the list is not offered again in this run.
    auto first = outbox.waiting("id:1")->front();
    EXPECT_TRUE(*outbox.remove("id:1", first.note.id));
    EXPECT_EQ(texts(outbox).size(), 3u);
    EXPECT_TRUE(moved_aside().empty());
    EXPECT_TRUE(fs::exists(file_));
  }
}

TEST_F(OutboxFaults, AFileThatMayNotBeReadIsLeftWhereItIs) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads past the permission bits";
  seed(1);
  fs::permissions(file_, fs::perms::none);
  Outbox outbox(file_, kQuick, {});
  EXPECT_EQ(outbox.status().state, OutboxState::kNotWritable);
  EXPECT_FALSE(outbox.add("id:1", "not", false));
  EXPECT_TRUE(moved_aside().empty());
  EXPECT_TRUE(fs::exists(file_));
}

TEST_F(OutboxFaults, OnlyADamagedFileIsMovedAsideAndThatIsSaidOnce) {
  std::ofstream(file_, std::ios::binary) << std::string(8192, '\x5a');
  Outbox outbox(file_, kQuick, {});
  OutboxStatus first = outbox.status();
  EXPECT_EQ(first.state, OutboxState::kReady);
  ASSERT_TRUE(first.moved_aside);
  EXPECT_EQ(moved_aside().size(), 1u);
  EXPECT_FALSE(outbox.status().moved_aside);
  auto kept = outbox.add("id:1", "yeni", false);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->on_disk);
}

}  // namespace
}  // namespace kelvora::shell
