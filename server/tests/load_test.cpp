// Bounded load on loopback: 20 clients × 200 mixed requests, no errors; one
// user's heavy writes beside another's; and what concurrent searches leave in
// the server's resident memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <kelvora/server/testing/fixture.h>
#include <kelvora/server/testing/seed.h>

using namespace kelvora::testing;

class Load : public ServiceTest {};

TEST_F(Load, TwentyClientsTwoHundredRequestsEach) {
  constexpr int kClients = 20;
  constexpr int kRequests = 200;
  // Four users shared by the clients, so reads and writes of one user meet.
  std::vector<ApiClient> users;
  for (int u = 0; u < 4; ++u) users.push_back(signed_in("yuk" + std::to_string(u) + "@kelvora.test", true));

  std::atomic<int> failures{0};
  std::atomic<int> done{0};
  auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int n = 0; n < kClients; ++n) {
    threads.emplace_back([&, n] {
      ApiClient c(*server);
      c.access_token = users[static_cast<std::size_t>(n % 4)].access_token;
      std::int64_t last_id = 0;
      for (int i = 0; i < kRequests; ++i) {
        Answer a;
        switch (i % 8) {
          case 0:
            a = c.post("/transcripts",
                       {{"raw_text", "Yük notu " + std::to_string(i) + " yarın saat 10 toplantı lazım"}});
            if (a.status == 201) last_id = a.body["transcript"]["id"];
            break;
          case 1:
            a = c.post("/transcripts/" + std::to_string(last_id) + "/confirm-category", {{"category_name", "Yük"}});
            break;
          case 2:
            a = c.get("/transcripts", {{"page", "1"}});
            break;
          case 3:
            a = c.get("/transcripts", {{"q", "TOPLANTI"}, {"page", "2"}});
            break;
          case 4:
            a = c.get("/transcripts/" + std::to_string(last_id));
            break;
          case 5:
            a = c.get("/tasks", {{"status", "pending"}});
            break;
          case 6:
            a = c.get("/brief/today");
            break;
          default:
            a = (i % 16 == 7) ? c.get("/users/me") : c.get("/calendar/today");
            break;
        }
        if (a.status < 200 || a.status > 299) {
          ++failures;
          ADD_FAILURE() << "client " << n << " request " << i << " answered " << a.status;
        }
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(done.load(), kClients * kRequests);
  std::cout << done.load() << " requests in " << seconds << " s (" << done.load() / seconds << " req/s)\n";
}

// Each pooled database connection that maps the file counts its pages in the
// process's resident memory once more, whatever the kernel really holds.
TEST_F(Load, ConcurrentSearchesDoNotMapTheDatabaseOncePerConnection) {
  if (data.postgres()) GTEST_SKIP() << "a PostgreSQL store maps no database file into the service";
  constexpr int kNotes = 160;
  constexpr int kSearchers = 16;
  auto c = signed_in("ayse@kelvora.test");
  std::string filler;
  while (filler.size() < 48000) filler += "kelime " + std::to_string(filler.size()) + " ";
  for (int i = 0; i < kNotes; ++i)
    ASSERT_EQ(c.post("/transcripts", {{"raw_text", filler + std::to_string(i)}}).status, 201);
  const auto database_kib =
      static_cast<long>(std::filesystem::file_size(std::filesystem::path(data.path()) / "kelvora.sqlite3") / 1024);

  ResidentMemory before = server->memory();
  std::vector<std::thread> searchers;
  for (int n = 0; n < kSearchers; ++n) {
    searchers.emplace_back([&] {
      ApiClient s(*server);
      s.access_token = c.access_token;
      // Two letters: the search reads every text of the user.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(s.get("/transcripts", {{"q", "ke"}}).status, 200);
    });
  }
  for (auto& t : searchers) t.join();
  ResidentMemory after = server->memory();
  EXPECT_LT(after.file_kib - before.file_kib, database_kib)
      << "file-backed memory grew from " << before.file_kib << " to " << after.file_kib << " KiB over a "
      << database_kib << " KiB database";
}

// A note of a user with many categories over many notes takes long to post:
// its category suggestion reads them all. Two such posts in flight must not
// keep another user's post waiting: it is answered while they still run.
TEST_F(Load, AHeavyWriterDoesNotHoldUpAnotherUsersWrite) {
  auto heavy = signed_in("agir@kelvora.test");
  auto other = signed_in("diger@kelvora.test");
  std::int64_t heavy_id = heavy.get("/users/me").body["id"];
  server->stop();
  file_notes(data, heavy_id, {40, 20, 6000});
  start();
  // One request alone first: ThreadSanitizer reports the very first requests
  // of a fresh server racing inside the (uninstrumented) HTTP library when
  // they come at once, which is not what this test is about.
  ApiClient warm_up(*server);
  warm_up.access_token = heavy.access_token;
  ASSERT_EQ(warm_up.get("/users/me").status, 200);

  std::atomic<int> answered{0};
  std::atomic<int> other_answered_as{0};  // 1: first of the three
  std::vector<std::thread> heavy_posts;
  for (int n = 0; n < 2; ++n) {
    heavy_posts.emplace_back([&] {
      ApiClient c(*server);
      c.access_token = heavy.access_token;
      EXPECT_EQ(c.post("/transcripts", {{"raw_text", "konu3kelime7 ortak5 toplantısı"}}).status, 201);
      ++answered;
    });
  }
  // Long enough for both to be in, far shorter than their suggestions.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ApiClient other_again(*server);
  other_again.access_token = other.access_token;
  EXPECT_EQ(other_again.post("/transcripts", {{"raw_text", "Market alışverişi"}}).status, 201);
  other_answered_as = ++answered;
  for (auto& t : heavy_posts) t.join();
  EXPECT_EQ(other_answered_as.load(), 1) << "the other user's post waited for the heavy ones";
}
