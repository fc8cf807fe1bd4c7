// Who may do what: other users' records, tickets, token rotation and expiry,
// and input that looks like SQL.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <kelvora/server/testing/fixture.h>

#include "crypto.h"

using namespace kelvora::testing;

// Plays one or more signed-in users against a running service and judges it by its answers,
// looking into the database itself only to see how secrets are kept. Accounts, tickets and tokens
// come from the fixture's sign-in, and a second user or a second session serves as the control for
// what must stay untouched. Order matters throughout: a ticket or refresh token is changed by
// being used, and the expiry tests start the server with a short lifetime before they sign in. The
// last test sets writer threads against an account deletion and shares only ids, a flag and a
// counter with them.
class Security : public ServiceTest {};

TEST_F(Security, NoUserReachesAnotherUsersRecords) {
  auto owner = signed_in("ayse@kelvora.test", true);
  std::int64_t transcript = post_note(owner, "Yarın saat 9'da faturayı ödemem lazım.", "Ev");
  // The note and its tasks are read from the processed answer, as their ids are needed for the
  // other user's attempts below.
  json detail = wait_processed(owner, transcript);
  std::int64_t note = detail["note"]["id"];
  std::int64_t task = detail["note"]["tasks"][0]["id"];
  // Left without a category on purpose: confirming one must be a step still open, so that the 404
  // below comes from the ownership and not from the note's state.
  std::int64_t pending = owner.post("/transcripts", {{"raw_text", "Onay bekleyen not"}}).body["transcript"]["id"];
  std::string t = std::to_string(transcript), p = std::to_string(pending);

  auto other = signed_in("mehmet@kelvora.test", true);
  EXPECT_EQ(other.get("/transcripts/" + t).status, 404);
  EXPECT_EQ(other.del("/transcripts/" + t).status, 404);
  EXPECT_EQ(other.post("/transcripts/" + p + "/confirm-category", {{"category_name", "Çalıntı"}}).status, 404);
  EXPECT_EQ(other.patch("/tasks/" + std::to_string(task), {{"status", "completed"}}).status, 404);
  // Title and times are well formed, so the foreign note_id is what gets the 404.
  EXPECT_EQ(other
                .post("/calendar/events",
                      {{"title", "x"}, {"start", "2030-01-01T10:00"}, {"end", "2030-01-01T11:00"}, {"note_id", note}})
                .status,
            404);
  // Lists are not refused but come back empty. This has to precede the post below, which gives the
  // other user a note and would make the total 1.
  EXPECT_EQ(other.get("/transcripts", {{"page", "1"}}).body["meta"]["total"], 0);
  EXPECT_EQ(other.get("/tasks").body, json::array());
  EXPECT_EQ(other.get("/brief/today").body["pending_tasks"], json::array());
  // The text begins with the owner's category name, "Ev"; a null suggestion shows that another
  // user's categories are not drawn on.
  EXPECT_EQ(other.post("/transcripts", {{"raw_text", "Ev işleri"}}).body["suggested_category"], nullptr);

  // Nothing of the owner's changed.
  json after = owner.get("/transcripts/" + t).body;
  EXPECT_EQ(after["note"]["tasks"][0]["status"], "pending");
  EXPECT_TRUE(after["calendarEvent"].is_null());
  EXPECT_EQ(owner.get("/transcripts/" + p).body["status"], "pending_category");
}

TEST_F(Security, TicketsWorkOnceAndOnlyForTheirProvider) {
  auto c = client();
  std::string ticket = c.ticket({"ayse@kelvora.test", "google", false, ""});
  EXPECT_EQ(c.post("/auth/google/exchange", {{"ticket", ticket}}).status, 200);
  auto again = c.post("/auth/google/exchange", {{"ticket", ticket}});
  EXPECT_EQ(again.status, 400);
  EXPECT_TRUE(again.body["message"].is_string());

  // A fresh ticket, since the first is spent and would be refused for that reason alone.
  std::string google_ticket = c.ticket({"ayse@kelvora.test", "google", false, ""});
  EXPECT_EQ(c.post("/auth/apple/exchange", {{"ticket", google_ticket}}).status, 400);
  EXPECT_EQ(c.post("/auth/google/exchange", {{"ticket", google_ticket}}).status, 400);  // spent by the wrong use
  EXPECT_EQ(c.post("/auth/google/exchange", {{"ticket", "made-up"}}).status, 400);
  EXPECT_EQ(c.post("/auth/google/exchange", json::object()).status, 422);
  // The ticket is already spent, yet the answer is 404 and not 400: an unknown provider is settled
  // before the ticket counts.
  EXPECT_EQ(c.post("/auth/microsoft/exchange", {{"ticket", ticket}}).status, 404);
}

TEST_F(Security, TicketsExpire) {
  start({"--ticket-ttl", "1"});
  auto c = client();
  std::string ticket = c.ticket({"ayse@kelvora.test", "google", false, ""});
  // Just over two seconds moves a clock read in whole seconds on by at least 2, which is past a
  // lifetime of 1 wherever within a second the ticket was made.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(c.post("/auth/google/exchange", {{"ticket", ticket}}).status, 400);
}

TEST_F(Security, RefreshRotatesAndAccessTokensExpire) {
  // Expiry is kept in whole seconds, so a token lives between TTL - 1 and TTL
  // seconds: a TTL of 2 leaves the checks below at least a second on a slow
  // (sanitized, loaded) machine.
  start({"--access-token-ttl", "2"});
  auto c = signed_in("ayse@kelvora.test");
  EXPECT_EQ(c.get("/users/me").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_EQ(c.get("/users/me").status, 401);

  // By now the access token has expired, so this also shows that the refresh token outlives it.
  std::string old_refresh = c.refresh_token;
  auto renewed = c.post("/auth/refresh", {{"refresh_token", old_refresh}});
  ASSERT_EQ(renewed.status, 200);
  EXPECT_NE(renewed.body["refresh_token"], old_refresh);
  c.access_token = renewed.body["access_token"];
  EXPECT_EQ(c.get("/users/me").status, 200);
  EXPECT_EQ(c.post("/auth/refresh", {{"refresh_token", renewed.body["refresh_token"]}}).status, 200);
  // An access token is no refresh token.
  EXPECT_EQ(c.post("/auth/refresh", {{"refresh_token", c.access_token}}).status, 401);
}

// A rotated refresh token that comes back was copied: whoever holds it or the
// tokens that came after it may be the thief, so that session ends. The same
// user's other sign-ins go on.
TEST_F(Security, ReusingARotatedRefreshTokenEndsItsSession) {
  auto c = signed_in("ayse@kelvora.test");
  // A second sign-in of the same user is a session of its own, the one that must survive the reuse
  // below.
  auto other_device = signed_in("ayse@kelvora.test");
  std::string first = c.refresh_token;
  // Hands back the whole answer and leaves the client's tokens alone, so each generation of
  // refresh token stays at hand to be replayed later.
  auto rotate = [&](const std::string& refresh) { return c.post("/auth/refresh", {{"refresh_token", refresh}}); };
  auto second = rotate(first);
  ASSERT_EQ(second.status, 200);
  auto third = rotate(second.body["refresh_token"]);
  ASSERT_EQ(third.status, 200);
  c.access_token = third.body["access_token"];
  // Proves the newest access token good before the replay; without this the 401 after it could
  // have another cause.
  ASSERT_EQ(c.get("/users/me").status, 200);

  // The replay that ends the session. The checks after it depend on coming later, as the third
  // refresh token would still be good before this line.
  EXPECT_EQ(rotate(first).status, 401);
  EXPECT_EQ(c.get("/users/me").status, 401) << "the newest access token still works";
  EXPECT_EQ(rotate(third.body["refresh_token"]).status, 401) << "the newest refresh token still works";
  EXPECT_EQ(rotate(second.body["refresh_token"]).status, 401);

  EXPECT_EQ(other_device.get("/users/me").status, 200);
  EXPECT_EQ(other_device.post("/auth/refresh", {{"refresh_token", other_device.refresh_token}}).status, 200);
}

TEST_F(Security, RequestsWithoutAValidTokenAreRefused) {
  auto c = signed_in("ayse@kelvora.test");
  // The cases in turn: no header at all, a scheme with an empty token, an unknown token, another
  // scheme, and the scheme in lower case with an unknown token.
  const char* headers[] = {"", "Bearer ", "Bearer nonsense", "Basic abc", "bearer x"};
  for (const char* value : headers) {
    httplib::Headers h;
    // An empty value stands for a missing header, not for a header with nothing in it.
    if (*value) h.emplace("Authorization", value);
    for (const char* path :
         {"/api/users/me", "/api/transcripts", "/api/tasks", "/api/calendar/today", "/api/brief/today"}) {
      auto answer = c.raw("GET", path, h);
      EXPECT_EQ(answer.status, 401) << path << " with '" << value << "'";
      EXPECT_TRUE(answer.body["message"].is_string());
    }
  }
}

// JSON bodies nest 64 levels at most, checked before they are parsed: a
// body of nested arrays costs many times its size once parsed, and the
// sign-in is no shelter (the renewal is open to anyone).
TEST_F(Security, DeeplyNestedBodiesAreRefusedBeforeTheyAreParsed) {
  auto c = signed_in("ayse@kelvora.test");
  // Counts the object too: nested("f", 3) gives {"f":[[]]}, one object and two arrays. Levels must
  // be at least 2, since 1 leaves the field without a value and the text is no longer JSON.
  const auto nested = [](const std::string& field, int levels) {
    // The object is the first level; its field holds the rest as arrays.
    return "{\"" + field + "\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  struct Case {
    const char* path;
    std::string body;
    int status;
  };
  // The status tells how far a body got. At 64 levels it is parsed and fails for its field's type
  // with 422; at 65 it is refused with 400. The bracketed string passes both checks and is turned
  // down as an unknown token with 401.
  const Case cases[] = {
      {"/api/auth/refresh", nested("refresh_token", 64), 422},
      {"/api/auth/refresh", nested("refresh_token", 65), 400},
      {"/api/auth/refresh", std::string(1048000, '['), 400},
      {"/api/transcripts", nested("raw_text", 64), 422},
      {"/api/transcripts", nested("raw_text", 65), 400},
      {"/api/transcripts", std::string(1048000, '['), 400},
      // Brackets inside strings are text.
      {"/api/auth/refresh", "{\"refresh_token\":\"" + std::string(1000, '[') + "\"}", 401},
  };
  for (const auto& test : cases) {
    auto answer =
        c.raw("POST", test.path, {{"Authorization", "Bearer " + c.access_token}, {"Content-Type", "application/json"}},
              test.body);
    // Only the first 80 characters are printed, as a body here can be over a million long.
    EXPECT_EQ(answer.status, test.status) << test.path << " with " << test.body.substr(0, 80);
    EXPECT_TRUE(answer.body["message"].is_string()) << test.path;
  }
}

TEST_F(Security, SecretsAreStoredOnlyAsHashes) {
  auto c = signed_in("ayse@kelvora.test");
  // Not exchanged, so that its row is still waiting in the store when it is counted.
  std::string ticket = c.ticket({"ayse@kelvora.test", "google", false, ""});
  // Adds the matches of both tables, so one statement serves tokens and tickets alike: the plain
  // secret must give 0, its hash exactly 1.
  const std::string kept =
      "SELECT (SELECT count(*) FROM tokens WHERE hash = $1) + (SELECT count(*) FROM tickets WHERE hash = $1)";
  for (const std::string& secret : {c.access_token, c.refresh_token, ticket}) {
    EXPECT_EQ(data.count(kept, {secret}), 0);
    EXPECT_EQ(data.count(kept, {kelvora::sha256_hex(secret)}), 1);
  }
  // A base64 character carries 6 bits: 22 of them give 132, while 21 would give 126 and fall
  // short.
  EXPECT_GE(c.access_token.size(), 22u);  // at least 128 bits in base64
}

TEST_F(Security, SqlLookingInputIsStoredAndFoundLiterally) {
  auto c = signed_in("ayse@kelvora.test");
  const std::string texts[] = {"'; DROP TABLE transcripts; --", "100% emin_değilim", "Robert\"); DELETE FROM users;--",
                               "sıradan not"};
  for (const auto& text : texts) ASSERT_EQ(c.post("/transcripts", {{"raw_text", text}}).status, 201);

  // Taken as wildcards, "%" and "_" would find all four notes; taken literally each finds the one
  // text that holds it. The lower-case "drop table" also shows that case is ignored. No search
  // expects more than one note, so their order plays no part.
  const std::pair<std::string, std::vector<std::string>> searches[] = {
      {"' OR 1=1 --", {}},          {"'; drop table", {"'; DROP TABLE transcripts; --"}}, {"%", {"100% emin_değilim"}},
      {"_", {"100% emin_değilim"}}, {"\"); DELETE", {"Robert\"); DELETE FROM users;--"}},
  };
  for (const auto& [q, expected] : searches) {
    auto found = c.get("/transcripts", {{"q", q}, {"page", "1"}});
    ASSERT_EQ(found.status, 200) << q;
    std::vector<std::string> got;
    for (const auto& t : found.body["data"]) got.push_back(t["raw_text"]);
    EXPECT_EQ(got, expected) << q;
  }
  // All four notes are still there and the user still answers, so neither the DROP nor the DELETE
  // in the texts was run.
  EXPECT_EQ(c.get("/transcripts", {{"page", "1"}}).body["meta"]["total"], 4);
  EXPECT_EQ(c.get("/users/me").status, 200);
  // Takes 1 to be the id of a note posted above, which counts on this user's notes being the first
  // in the database.
  auto category = c.post("/transcripts/1/confirm-category", {{"category_name", "x' OR '1'='1"}});
  EXPECT_EQ(category.body["transcript"]["category"]["name"], "x' OR '1'='1");
}

TEST_F(Security, WritesRacingAnAccountDeletionAnswer401) {
  // Each round: four writers hammer one user's routes while the account goes.
  // A write that lost the race must see the user as gone, never fail inside.
  for (int round = 0; round < 8; ++round) {
    // A new address each round, because the round ends with its account deleted.
    auto owner = signed_in("yaris" + std::to_string(round) + "@kelvora.test", true);
    std::int64_t seed = post_note(owner, "Yarın saat 10'da raporu göndermem lazım.", "İş");
    json detail = wait_processed(owner, seed);
    std::int64_t task = detail["note"]["tasks"][0]["id"];
    std::int64_t note = detail["note"]["id"];

    std::atomic<bool> deleted{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        ApiClient c(*server);
        c.access_token = owner.access_token;
        // Keep writing until one answer after the deletion has come back.
        for (int i = 0; i < 400; ++i) {
          // Read before the request is sent. Read afterwards, it could be true for a write that
          // was answered before the deletion, and the 401 demanded below would be wrong.
          bool after = deleted;
          Answer a;
          // Adding the writer's number staggers the routes: at i = 0 writer 0 posts a note while
          // writer 3 creates an event, so different writes meet the deletion.
          switch ((i + w) % 5) {
            case 0:
              a = c.post("/transcripts", {{"raw_text", "Yarış notu " + std::to_string(i)}});
              break;
            case 1:
              a = c.post("/transcripts/" + std::to_string(seed) + "/confirm-category", {{"category_name", "Yeni"}});
              break;
            case 2:
              a = c.patch("/tasks/" + std::to_string(task), {{"status", i % 2 ? "completed" : "pending"}});
              break;
            case 3:
              a = c.post(
                  "/calendar/events",
                  {{"title", "Yarış"}, {"start", "2030-01-01T10:00"}, {"end", "2030-01-01T11:00"}, {"note_id", note}});
              break;
            default:
              a = c.patch("/users/me/brief-settings", {{"continuous_listening_enabled", i % 2 == 0}});
              break;
          }
          // Refusals such as 401 or 404 are fair outcomes while the race is on; only a status of 0
          // or a server error counts as a failure.
          if (a.status == 0 || a.status >= 500) {
            ++unexpected;
            ADD_FAILURE() << "round " << round << " writer " << w << " request " << i << " answered " << a.status << ' '
                          << a.body.dump();
          }
          if (after) {
            EXPECT_EQ(a.status, 401) << "a write after the deletion";
            return;
          }
        }
      });
    }
    // The deletion comes 20 ms in at round 0 and 55 ms in at round 7, so it falls at different
    // points of the writers' work.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 5));
    EXPECT_EQ(owner.del("/users/me").status, 200);
    // Set only once the deletion has been answered, and before the joins, since the writers watch
    // it to know when to finish.
    deleted = true;
    // The threads hold references to this round's locals, so they must have ended before the round
    // does.
    for (auto& t : writers) t.join();
    EXPECT_EQ(unexpected.load(), 0);
  }
}
