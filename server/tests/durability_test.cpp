// A crash in the middle of a burst of posts loses no answered note; a full
// disk refuses writes for the time being; a stop is never lost.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <kelvora/server/testing/fixture.h>

using namespace kelvora::testing;

class Durability : public ServiceTest {};

TEST_F(Durability, EveryAnsweredPostSurvivesKillNine) {
  auto owner = signed_in("ayse@kelvora.test");
  constexpr int kWriters = 8;
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::string>> answered;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      ApiClient c(*server);
      c.access_token = owner.access_token;
      for (int i = 0; !stop; ++i) {
        std::string text = "Yazar " + std::to_string(w) + " not " + std::to_string(i) + ": süt almam lazım.";
        auto created = c.post("/transcripts", {{"raw_text", text}});
        if (created.status != 201) break;  // the server is gone
        std::lock_guard lock(mutex);
        answered.emplace_back(created.body["transcript"]["id"].get<std::int64_t>(), text);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  server->kill_hard();
  stop = true;
  for (auto& t : threads) t.join();
  ASSERT_GT(answered.size(), 20u);

  start();
  auto c = client();
  c.access_token = owner.access_token;
  for (const auto& [id, text] : answered) {
    auto detail = c.get("/transcripts/" + std::to_string(id));
    ASSERT_EQ(detail.status, 200) << "note " << id << " lost";
    EXPECT_EQ(detail.body["raw_text"], text);
  }
  std::cout << "notes answered before the kill: " << answered.size() << '\n';
}

TEST_F(Durability, WorkLeftByACrashIsFinishedAfterRestart) {
  auto c = signed_in("ayse@kelvora.test");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(post_note(c, "Not " + std::to_string(i) + ": raporu yazmam lazım.", "İş"));
  server->kill_hard();
  start();
  auto after = client();
  after.access_token = c.access_token;
  for (auto id : ids) EXPECT_EQ(wait_processed(after, id)["status"], "processed") << id;
}

// A stop that comes as soon as the server says it listens (a service manager
// stopping what it has just started) ends it cleanly every time; one that came
// before httplib's loop had begun used to be lost, leaving the server running.
TEST_F(Durability, StopsWhenToldTheMomentItListens) {
  for (int round = 0; round < 100; ++round) {
    start();
    ASSERT_EQ(server->stop(), 0) << "round " << round;
    server.reset();
  }
}

// A full disk refuses writes with 503 and the service's message, and the
// service goes on once there is room again. SQLite in a small tmpfs of the
// test's own: mounting needs root, so the test skips where it cannot mount.
TEST_F(Durability, AFullDiskAnswers503AndWritesGoOnOnceThereIsRoom) {
  if (data.postgres()) GTEST_SKIP() << "the PostgreSQL server's disk is not the test's to fill";
  TempDir disk;
  if (mount("kelvora-test", disk.path().c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  server = std::make_unique<ServerProcess>(disk.path());
  auto c = signed_in("ayse@kelvora.test");
  const std::string text = "Dolu disk notu " + std::string(20000, 'x');
  ASSERT_EQ(c.post("/transcripts", {{"raw_text", text}}).status, 201);

  const std::string filler_path = disk.path() + "/filler";
  {
    std::ofstream filler(filler_path, std::ios::binary);
    const std::string block(65536, '\0');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  Answer refused;
  for (int i = 0; i < 100 && refused.status != 503; ++i) {
    refused = c.post("/transcripts", {{"raw_text", text}});
    ASSERT_TRUE(refused.status == 201 || refused.status == 503) << refused.status << " " << refused.body.dump();
  }
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body["message"], "Hizmet şu anda kullanılamıyor, lütfen biraz sonra tekrar deneyin.");

  std::filesystem::remove(filler_path);
  EXPECT_EQ(c.post("/transcripts", {{"raw_text", "Yer açıldı."}}).status, 201);
  EXPECT_EQ(c.get("/users/me").status, 200);
  EXPECT_EQ(server->stop(), 0);
  server.reset();
}
