// The service while its PostgreSQL database goes away and comes back: a
// broken connection is tried once more for reads and for writes that had not
// begun, a write that cannot be done is answered 503, and the server keeps
// running throughout.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <kelvora/server/testing/fixture.h>

namespace kelvora::testing {
namespace {

class Outage : public ServiceTest {
 protected:
  void SetUp() override {
    if (!data.postgres()) GTEST_SKIP() << "an SQLite database cannot go away under its server";
    ServiceTest::SetUp();
  }

  // Ends every connection of the server's to its database.
  void cut_connections() {
    data.on_server("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1", {data.name()});
  }
  void allow_connections(bool allowed) {
    // A name, not a value: this one is the test's own letters and digits.
    data.on_server("ALTER DATABASE " + data.name() + " ALLOW_CONNECTIONS " + (allowed ? "true" : "false"));
  }
};

TEST_F(Outage, BrokenConnectionsAreReplacedUnnoticed) {
  auto c = signed_in("ayse@kelvora.test");
  ASSERT_EQ(c.post("/transcripts", {{"raw_text", "Süt almam lazım."}}).status, 201);
  for (int round = 0; round < 3; ++round) {
    cut_connections();
    EXPECT_EQ(c.get("/transcripts").status, 200) << round;
    cut_connections();
    EXPECT_EQ(c.post("/transcripts", {{"raw_text", "Ekmek almam lazım."}}).status, 201) << round;
  }
  EXPECT_EQ(c.get("/transcripts").body["meta"]["total"], 4);
}

// What ends one connection mostly ends them all (a restart, an administrator):
// with several idle in the server's pool, the second try must not take
// another of the ended ones.
TEST_F(Outage, AfterEveryConnectionEndedTheSecondTryIsOnANewOne) {
  auto c = signed_in("ayse@kelvora.test");
  for (int round = 0; round < 3; ++round) {
    // Requests side by side leave several connections idle in the pool.
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) {
      clients.emplace_back([this, token = c.access_token] {
        auto other = client();
        other.access_token = token;
        for (int k = 0; k < 5; ++k) other.get("/transcripts");
      });
    }
    for (auto& t : clients) t.join();
    cut_connections();
    EXPECT_EQ(c.get("/transcripts").status, 200) << round;
  }
}

TEST_F(Outage, WhileTheDatabaseIsAwayEveryRequestIsAnswered503) {
  auto c = signed_in("ayse@kelvora.test");
  allow_connections(false);
  cut_connections();
  const Answer answers[] = {c.get("/users/me"), c.get("/transcripts", {{"q", "süt"}}),
                            c.post("/transcripts", {{"raw_text", "Süt almam lazım."}}),
                            c.patch("/users/me/brief-settings", {{"continuous_listening_enabled", true}})};
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body["message"], "Hizmet şu anda kullanılamıyor, lütfen biraz sonra tekrar deneyin.");
  }
  allow_connections(true);
  EXPECT_EQ(c.get("/users/me").status, 200);
  EXPECT_EQ(c.post("/transcripts", {{"raw_text", "Süt almam lazım."}}).status, 201);
  EXPECT_EQ(c.get("/transcripts").body["meta"]["total"], 1);
}

}  // namespace
}  // namespace kelvora::testing
