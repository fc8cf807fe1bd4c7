// kelvora-server migrate: a populated SQLite folder copied into PostgreSQL
// answers every request as before, byte for byte, and a second copy into the
// same database is refused.
#include <gtest/gtest.h>

#include <map>

#include <kelvora/server/testing/api_client.h>
#include <kelvora/server/testing/server_process.h>
#include <kelvora/server/testing/test_database.h>

namespace kelvora::testing {
namespace {

using namespace std::chrono_literals;

// What a user's pages would read, by path.
std::map<std::string, json> everything(ApiClient& c, const std::vector<std::int64_t>& ids) {
  // Just the bodies are kept, not the statuses, so a refusal has to come back the same like any
  // other answer. Two entries under one key would drop the earlier from the comparison.
  std::map<std::string, json> seen;
  for (const char* path : {"/users/me", "/transcripts", "/tasks", "/calendar/today", "/brief/today"}) {
    seen[path] = c.get(path).body;
  }
  seen["page 2"] = c.get("/transcripts", {{"page", "2"}}).body;
  seen["search"] = c.get("/transcripts", {{"q", "TOPLANTI"}}).body;
  seen["short search"] = c.get("/transcripts", {{"q", "ış"}}).body;
  for (auto id : ids) seen["/transcripts/" + std::to_string(id)] = c.get("/transcripts/" + std::to_string(id)).body;
  return seen;
}

// Answers are recorded from a server on the SQLite folder, the folder is copied, and a server on
// the copy must repeat them for the same access tokens, with no new sign-in. What has to outlive
// the first server is declared outside its block.
TEST(Migrate, CopiesAPopulatedFolderExactly) {
  if (!on_postgres()) GTEST_SKIP() << "the copy goes into PostgreSQL";
  TempDir folder;
  TestDatabase target;
  std::vector<std::int64_t> ids;
  std::map<std::string, json> before[2];
  std::string tokens[2];
  std::int64_t last_id = 0;
  {
    ServerProcess sqlite(folder.path());
    ApiClient a(sqlite);
    a.sign_in({"ayse@kelvora.test", "google", true, "pro"});
    ApiClient b(sqlite);
    b.sign_in({"mehmet@kelvora.test", "apple", false, ""});
    // A spent refresh token and a ticket not yet used go along too.
    auto renewed = a.post("/auth/refresh", {{"refresh_token", a.refresh_token}});
    ASSERT_EQ(renewed.status, 200);
    // a.refresh_token stays the spent one. Presenting it again would end the session, and with it
    // the access token saved in tokens[0].
    a.access_token = renewed.body["access_token"];
    a.ticket({"ayse@kelvora.test", "google", false, ""});
    for (int i = 0; i < 12; ++i) {
      ids.push_back(post_note(a, "Not " + std::to_string(i) + ": ışık faturasını ödemem lazım.", i % 2 ? "Ev" : "İş"));
    }
    ids.push_back(post_note(a, "Yarın saat 10'da toplantı var, sunumu hazırlamam gerek.", "İş"));
    ids.push_back(post_note(b, "Annemi aramayı unutma.", "Aile"));
    auto unconfirmed = a.raw("POST", "/api/transcripts",
                             {{"Authorization", "Bearer " + a.access_token},
                              {"Content-Type", "application/json"},
                              {"Idempotency-Key", "tek-sefer"}},
                             json{{"raw_text", "Toplantı notu, kategorisi yok."}}.dump());
    ASSERT_EQ(unconfirmed.status, 201);
    ids.push_back(unconfirmed.body["transcript"]["id"]);
    // ids[0] to ids[11] are the numbered notes, ids[12] the meeting, ids[13] the note of b, which
    // a cannot read, and ids[14] the unconfirmed one. Analysis still running could change answers
    // after they were recorded.
    for (std::size_t i = 0; i < ids.size(); ++i) wait_processed(i == 13 ? b : a, ids[i]);
    auto tasks = a.get("/tasks").body;
    ASSERT_FALSE(tasks.empty());
    ASSERT_EQ(a.patch("/tasks/" + std::to_string(tasks[0]["id"].get<std::int64_t>()), {{"status", "completed"}}).status,
              200);
    auto note_id = a.get("/transcripts/" + std::to_string(ids[12])).body["note"]["id"];
    ASSERT_EQ(
        a.post(
             "/calendar/events",
             {{"title", "Toplantı"}, {"start", "2030-01-02T10:00"}, {"end", "2030-01-02T11:00"}, {"note_id", note_id}})
            .status,
        201);
    ASSERT_EQ(b.patch("/users/me/brief-settings", {{"morning_brief_time", nullptr}}).status, 200);
    ApiClient* both[] = {&a, &b};
    for (int u = 0; u < 2; ++u) {
      before[u] = everything(*both[u], ids);
      tokens[u] = both[u]->access_token;
    }
    last_id = ids.back();
    // What is compared below holds something.
    ASSERT_EQ(before[0]["/transcripts"]["meta"]["total"], 14);
    ASSERT_EQ(before[0]["search"]["meta"]["total"], 2);
    ASSERT_EQ(before[0]["short search"]["meta"]["total"], 12);
    ASSERT_EQ(before[0]["/calendar/today"].size(), 0u);
    // The server has to be gone before the copy, so that it does not write to the folder while
    // that is read.
    ASSERT_EQ(sqlite.stop(), 0);
  }

  Exit copy = run_server({"migrate", "--from", "sqlite:" + folder.path(), "--to", target.url()}, 60s);
  ASSERT_EQ(copy.status, 0) << copy.output;
  // Both users' notes are counted: 14 of a and 1 of b.
  EXPECT_NE(copy.output.find("transcripts: 15 rows"), std::string::npos) << copy.output;
  EXPECT_NE(copy.output.find("users: 2 rows"), std::string::npos) << copy.output;

  {
    ServerProcess postgres(target.url());
    for (int u = 0; u < 2; ++u) {
      ApiClient c(postgres);
      c.access_token = tokens[u];
      auto after = everything(c, ids);
      // dump() compares the written form: 1 and 1.0 are equal as json values but differ here.
      for (const auto& [path, body] : before[u]) EXPECT_EQ(after[path].dump(), body.dump()) << "user " << u << path;
    }
    // New records are numbered on from the copied ones.
    ApiClient a(postgres);
    a.access_token = tokens[0];
    auto created = a.post("/transcripts", {{"raw_text", "Yeni not."}});
    ASSERT_EQ(created.status, 201);
    // Rows inserted with their own ids do not move a PostgreSQL sequence on, so a copy that left
    // it alone would have a new note collide with an old id. last_id belongs to the note made
    // last.
    EXPECT_GT(created.body["transcript"]["id"].get<std::int64_t>(), last_id);
    ASSERT_EQ(postgres.stop(), 0);
  }

  Exit again = run_server({"migrate", "--from", "sqlite:" + folder.path(), "--to", target.url()}, 60s);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("not empty"), std::string::npos) << again.output;
}

TEST(Migrate, RefusesWrongLocations) {
  TempDir empty;
  const std::vector<std::vector<std::string>> cases = {
      {"migrate", "--from", "postgresql://x/y", "--to", "postgresql://x/z"},
      {"migrate", "--from", "sqlite:" + empty.path(), "--to", "sqlite:/tmp"},
      {"migrate", "--from", "sqlite:" + empty.path()},
      {"migrate", "--to", "postgresql://x/z", "--bogus"},
  };
  // In order: a source that is not SQLite, a target that is not PostgreSQL, no target, and no
  // source beside an unknown option. These end with 2, a copy that cannot be done with 1. args[2]
  // labels a failure, so a case needs at least three entries.
  for (const auto& args : cases) EXPECT_EQ(run_server(args, 30s).status, 2) << args[2];
  // A folder without a database: nothing to copy.
  EXPECT_EQ(
      run_server({"migrate", "--from", "sqlite:" + empty.path(), "--to", "postgresql:///x?host=/nonexistent"}, 30s)
          .status,
      1);
}

}  // namespace
}  // namespace kelvora::testing
