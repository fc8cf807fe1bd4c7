// The Idempotency-Key of a note's post against the real service: a repeat,
// concurrent repeats, another user's key, expiry and malformed keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <kelvora/server/testing/fixture.h>

namespace kelvora::testing {
namespace {

class Idempotency : public ServiceTest {
 protected:
  static Answer post(ApiClient& c, const std::string& key, const std::string& text = "Yarın toplantı var.") {
    return c.raw(
        "POST", "/api/transcripts",
        {{"Authorization", "Bearer " + c.access_token}, {"Content-Type", "application/json"}, {"Idempotency-Key", key}},
        json{{"raw_text", text}, {"source", "web"}}.dump());
  }

  static std::int64_t note_count(ApiClient& c) {
    return c.get("/transcripts").body["meta"]["total"].get<std::int64_t>();
  }
};

TEST_F(Idempotency, ARepeatGetsTheFirstAnswerAndMakesNoSecondNote) {
  auto c = signed_in("ayse@kelvora.test");
  const Answer first = post(c, "5f0c1d2e3a4b5c6d7e8f901a2b3c4d5e");
  ASSERT_EQ(first.status, 201);
  // The repeat's text is not looked at: the key alone names the post.
  const Answer again = post(c, "5f0c1d2e3a4b5c6d7e8f901a2b3c4d5e", "Başka bir metin.");
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(note_count(c), 1);

  // Another key is another note; so are posts without a key.
  EXPECT_NE(post(c, "another-key").body["transcript"]["id"], first.body["transcript"]["id"]);
  EXPECT_EQ(c.post("/transcripts", {{"raw_text", "Anahtarsız."}}).status, 201);
  EXPECT_EQ(c.post("/transcripts", {{"raw_text", "Anahtarsız."}}).status, 201);
  EXPECT_EQ(note_count(c), 4);
}

TEST_F(Idempotency, ConcurrentPostsWithOneKeyMakeOneNote) {
  auto c = signed_in("ayse@kelvora.test");
  constexpr int kPosts = 8;
  std::vector<Answer> answers(kPosts);
  std::vector<std::thread> posts;
  for (int i = 0; i < kPosts; ++i) {
    posts.emplace_back([&, i] {
      ApiClient own(*server);
      own.access_token = c.access_token;
      answers[i] = post(own, "same-key-at-once");
    });
  }
  for (auto& t : posts) t.join();
  for (const Answer& a : answers) {
    EXPECT_EQ(a.status, 201);
    EXPECT_EQ(a.body, answers.front().body);
  }
  EXPECT_EQ(note_count(c), 1);
}

TEST_F(Idempotency, KeysArePerUser) {
  auto ayse = signed_in("ayse@kelvora.test");
  auto mehmet = signed_in("mehmet@kelvora.test");
  const Answer hers = post(ayse, "shared-key");
  const Answer his = post(mehmet, "shared-key", "Mehmet'in notu.");
  ASSERT_EQ(his.status, 201);
  EXPECT_NE(his.body["transcript"]["id"], hers.body["transcript"]["id"]);
  EXPECT_EQ(his.body["transcript"]["raw_text"], "Mehmet'in notu.");
  EXPECT_EQ(note_count(ayse), 1);
  EXPECT_EQ(note_count(mehmet), 1);
}

TEST_F(Idempotency, AKeyOlderThanADayIsForgotten) {
  auto c = signed_in("ayse@kelvora.test");
  const Answer first = post(c, "old-key");
  ASSERT_EQ(first.status, 201);
  ASSERT_EQ(server->stop(), 0);
  // A day and a second ago, as the service's clock would have it.
  data.exec("UPDATE idempotency_keys SET created_at = created_at - 86401");
  start();
  ApiClient again(*server);
  again.access_token = c.access_token;
  const Answer later = post(again, "old-key");
  ASSERT_EQ(later.status, 201);
  EXPECT_NE(later.body["transcript"]["id"], first.body["transcript"]["id"]);
  EXPECT_EQ(note_count(again), 2);
  // The new answer is the one remembered from now on.
  EXPECT_EQ(post(again, "old-key").body, later.body);
}

TEST_F(Idempotency, MalformedKeysAndRefusedPostsAreNotRemembered) {
  auto c = signed_in("ayse@kelvora.test");
  for (const std::string& key : {std::string(), std::string("iki kelime"), std::string(256, 'k'), std::string("ü")}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(post(c, key).status, 400);
  }
  EXPECT_EQ(post(c, std::string(255, 'k')).status, 201);
  // A refused post under a key leaves the key free for the mended one.
  EXPECT_EQ(post(c, "mended", "   ").status, 422);
  EXPECT_EQ(post(c, "mended").status, 201);
  EXPECT_EQ(note_count(c), 2);
}

// A key is the bytes sent: percent escapes in it are not decoded.
TEST_F(Idempotency, KeysAreComparedAsSent) {
  auto c = signed_in("ayse@kelvora.test");
  const Answer plain = post(c, "a");
  const Answer escaped = post(c, "%61");
  ASSERT_EQ(plain.status, 201);
  ASSERT_EQ(escaped.status, 201);
  EXPECT_NE(escaped.body["transcript"]["id"], plain.body["transcript"]["id"]);
  EXPECT_EQ(note_count(c), 2);
}

TEST_F(Idempotency, ThePagesMaySendTheHeaderAcrossOrigins) {
  auto c = signed_in("ayse@kelvora.test");
  auto preflight = c.raw("OPTIONS", "/api/transcripts",
                         {{"Origin", "kelvora-app://localhost"},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "authorization,content-type,idempotency-key"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Headers")->second.find("Idempotency-Key"), std::string::npos);
}

}  // namespace
}  // namespace kelvora::testing
