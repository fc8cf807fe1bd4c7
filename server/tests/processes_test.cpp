// Two service processes on one database, requests going to either: nothing
// an answer says may come from one process's memory, and a process killed
// under load loses nothing it acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <kelvora/server/testing/api_client.h>
#include <kelvora/server/testing/server_process.h>
#include <kelvora/server/testing/test_database.h>

namespace kelvora::testing {
namespace {

// Two server processes run on one database, and a test sends each request to the one it picks, so
// an answer that rests on one process's own memory shows up as a difference. A session is begun on
// one process with signed_in_on() and carried to the other with on(). Each test has its own
// database and servers. A test that kills a server itself must empty its pointer, or TearDown
// stops it again and expects a clean exit.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quota enough for every note a test makes.
    for (auto& server : servers)
      server = std::make_unique<ServerProcess>(data.url(), std::vector<std::string>{"--free-ai-limit", "100000"});
  }
  void TearDown() override {
    for (auto& server : servers) {
      if (server) {
        EXPECT_EQ(server->stop(), 0) << "a server did not stop cleanly";
      }
    }
  }

  // A client of process `n` that carries `tokens`' session.
  ApiClient on(int n, const ApiClient& tokens) {
    // The tokens are copied, so after a renewal each client has to be given the new ones by hand.
    ApiClient c(*servers[static_cast<std::size_t>(n)]);
    c.access_token = tokens.access_token;
    c.refresh_token = tokens.refresh_token;
    return c;
  }

  ApiClient signed_in_on(int n, const std::string& email) {
    ApiClient c(*servers[static_cast<std::size_t>(n)]);
    c.sign_in({email, "google", true, ""});
    return c;
  }

  // Declared before the servers and so destroyed after them: the database outlives the processes
  // that use it.
  TestDatabase data;
  std::unique_ptr<ServerProcess> servers[2];
};

TEST_F(Processes, EachSeesWhatTheOtherWrote) {
  auto a = signed_in_on(0, "ayse@kelvora.test");
  auto b = on(1, a);
  ASSERT_EQ(b.get("/users/me").status, 200);
  std::int64_t id = post_note(b, "Yarın saat 10'da toplantı var, raporu hazırlamam lazım.", "İş");
  // Whichever process analyses it, both give the same answer.
  json processed = wait_processed(a, id);
  EXPECT_EQ(processed["status"], "processed");
  EXPECT_EQ(b.get("/transcripts/" + std::to_string(id)).body, processed);
  EXPECT_EQ(a.get("/transcripts", {{"q", "TOPLANTI"}}).body, b.get("/transcripts", {{"q", "toplantı"}}).body);
  EXPECT_EQ(a.get("/tasks").body, b.get("/tasks").body);
  EXPECT_EQ(a.get("/users/me").body, b.get("/users/me").body);
  EXPECT_EQ(a.get("/brief/today").body, b.get("/brief/today").body);

  ASSERT_EQ(b.del("/transcripts/" + std::to_string(id)).status, 200);
  EXPECT_EQ(a.get("/transcripts/" + std::to_string(id)).status, 404);
  EXPECT_EQ(a.get("/transcripts").body["meta"]["total"], 0);

  // A pair renewed on one process works on the other; the replaced refresh
  // token presented to the other ends the family on both.
  auto renewed = a.post("/auth/refresh", {{"refresh_token", a.refresh_token}});
  ASSERT_EQ(renewed.status, 200);
  b.access_token = renewed.body["access_token"];
  EXPECT_EQ(b.get("/users/me").status, 200);
  EXPECT_EQ(b.post("/auth/refresh", {{"refresh_token", a.refresh_token}}).status, 401);
  // This is the token b has just used with success, so the 401 below comes from the family's end
  // and not from a renewal having replaced it.
  a.access_token = renewed.body["access_token"];
  EXPECT_EQ(a.get("/users/me").status, 401);
}

TEST_F(Processes, ATicketExchangedOnBothAtOnceWorksOnce) {
  ApiClient form(*servers[0]);
  for (int round = 0; round < 5; ++round) {
    std::string ticket = form.ticket({"deniz@kelvora.test", "google", false, ""});
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> exchanges;
    // Four exchanges go to each process. An answer other than 200 or 400 is counted nowhere and
    // shows as a sum below 8.
    for (int n = 0; n < 8; ++n) {
      exchanges.emplace_back([&, n] {
        ApiClient c(*servers[n % 2]);
        auto answer = c.post("/auth/google/exchange", {{"ticket", ticket}});
        if (answer.status == 200)
          ++accepted;
        else if (answer.status == 400)
          ++refused;
      });
    }
    for (auto& t : exchanges) t.join();
    EXPECT_EQ(accepted.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 7) << "round " << round;
  }
}

TEST_F(Processes, ARepeatedKeyMakesOneNoteWhicheverProcessGetsIt) {
  auto owner = signed_in_on(0, "ayse@kelvora.test");
  std::mutex mutex;
  std::vector<Answer> answers;
  std::vector<std::thread> posts;
  for (int n = 0; n < 8; ++n) {
    posts.emplace_back([&, n] {
      ApiClient c = on(n % 2, owner);
      auto answer = c.raw("POST", "/api/transcripts",
                          {{"Authorization", "Bearer " + c.access_token},
                           {"Content-Type", "application/json"},
                           {"Idempotency-Key", "bir-anahtar"}},
                          json{{"raw_text", "Süt almam lazım."}}.dump());
      // Taken after the answer is in, so the posts themselves can overlap.
      std::lock_guard lock(mutex);
      answers.push_back(answer);
    });
  }
  for (auto& t : posts) t.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 201);
    // A repeat gets 201 and the same body, note id included, just as the first post did.
    EXPECT_EQ(answer.body, answers.front().body);
  }
  EXPECT_EQ(owner.get("/transcripts").body["meta"]["total"], 1);
}

TEST_F(Processes, AnAccountDeletedDuringWritesOnTheOtherLeavesNothing) {
  auto owner = signed_in_on(0, "ayse@kelvora.test");
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> writers;
  for (int n = 0; n < 6; ++n) {
    writers.emplace_back([&, n] {
      ApiClient c = on(n % 2, owner);
      for (int i = 0; !stop; ++i) {
        auto created = c.post("/transcripts", {{"raw_text", "Not " + std::to_string(i) + ": faturayı ödemem lazım."}});
        // 401 is how a writer learns that the account is gone; until then a post must succeed.
        if (created.status == 401) return;
        if (created.status != 201) {
          ++unexpected;
          return;
        }
        auto id = created.body["transcript"]["id"].get<std::int64_t>();
        auto confirmed = c.post("/transcripts/" + std::to_string(id) + "/confirm-category", {{"category_name", "Ev"}});
        // The deletion can fall between the post and this request, so the note or the whole
        // session may be gone by now.
        if (confirmed.status == 401 || confirmed.status == 404) return;
        if (confirmed.status != 200) ++unexpected;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ApiClient deleter = on(1, owner);
  EXPECT_EQ(deleter.del("/users/me").status, 200);
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(on(0, owner).get("/users/me").status, 401);
  EXPECT_EQ(on(1, owner).get("/users/me").status, 401);
  // Let the workers finish what they held, then nothing of the user is left.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The tables are counted whole, since the deleted account was the only one this test made.
  for (const char* table : {"users", "tokens", "transcripts", "categories", "notes", "tasks", "ai_usage"}) {
    EXPECT_EQ(data.count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
}

TEST_F(Processes, AKilledProcessLosesNothingItAcknowledgedAndItsWorkIsFinished) {
  auto owner = signed_in_on(0, "ayse@kelvora.test");
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::string>> answered;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int n = 0; n < 8; ++n) {
    writers.emplace_back([&, n] {
      ApiClient c = on(n % 2, owner);
      for (int i = 0; !stop; ++i) {
        std::string text = "Yazar " + std::to_string(n) + " not " + std::to_string(i) + ": raporu yazmam lazım.";
        auto created = c.post("/transcripts", {{"raw_text", text}});
        if (created.status != 201) return;  // its process is gone
        auto id = created.body["transcript"]["id"].get<std::int64_t>();
        if (c.post("/transcripts/" + std::to_string(id) + "/confirm-category", {{"category_name", "İş"}}).status !=
            200) {
          return;
        }
        // A note counts as acknowledged once both the post and the confirmation were answered. One
        // cut off between them is left out of the check below.
        std::lock_guard lock(mutex);
        answered.emplace_back(id, text);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  servers[0]->kill_hard();
  // Writers on process 1 go on through the kill; those on process 0 leave at their first failed
  // answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  for (auto& t : writers) t.join();
  // Emptied so that TearDown does not ask a killed process for a clean exit.
  servers[0].reset();
  ASSERT_GT(answered.size(), 20u);

  ApiClient survivor = on(1, owner);
  for (const auto& [id, text] : answered) {
    // A note that process 0 had not analysed when it was killed must be taken over by the
    // survivor, or it does not reach "processed".
    json detail = wait_processed(survivor, id);
    ASSERT_EQ(detail["raw_text"], text) << "note " << id << " lost";
    EXPECT_EQ(detail["status"], "processed") << id;
  }
  // Each note analysed once: one quota use and one set of tasks apiece.
  EXPECT_EQ(data.count("SELECT count(*) FROM notes"), data.count("SELECT CAST(sum(used) AS BIGINT) FROM ai_usage"));
  // Holds because each text names one thing to do: a note whose tasks were stored twice would
  // leave more tasks than notes.
  EXPECT_EQ(data.count("SELECT count(*) FROM tasks"), data.count("SELECT count(*) FROM notes"));
}

// Several processes starting on one empty database at once: it is migrated
// once and every one of them serves. (Not so on SQLite, whose first switch of
// a new file to write-ahead logging refuses a second process at once instead
// of waiting: one machine runs one SQLite server.)
TEST(ProcessesStart, TogetherOnAnEmptyDatabase) {
  if (!on_postgres()) GTEST_SKIP() << "several processes share PostgreSQL databases only";
  TestDatabase data;
  std::vector<std::unique_ptr<ServerProcess>> servers(4);
  std::vector<std::thread> starts;
  std::atomic<int> failed{0};
  for (auto& server : servers) {
    // Each thread fills its own element of a vector that is not resized meanwhile, so no lock is
    // needed.
    starts.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole test program, so a failed
      // start is counted instead.
      try {
        server = std::make_unique<ServerProcess>(data.url());
      } catch (const std::exception& e) {
        ++failed;
      }
    });
  }
  for (auto& t : starts) t.join();
  // Fatal, because the loop below dereferences every pointer.
  ASSERT_EQ(failed.load(), 0);
  for (auto& server : servers) {
    ApiClient c(*server);
    c.sign_in({"ayse@kelvora.test", "google", false, ""});
    EXPECT_EQ(c.get("/users/me").status, 200);
    EXPECT_EQ(server->stop(), 0);
  }
  // One row per version: versions 1, 2 and 3 give 3 and 3, while a migration recorded twice would
  // give 4 rows against 3.
  EXPECT_EQ(data.count("SELECT count(*) FROM schema_version"), data.count("SELECT max(version) FROM schema_version"));
}

}  // namespace
}  // namespace kelvora::testing
