// How the server treats connections: its port alone, slow and idle clients,
// kept-alive connections, and request heads that frame no request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <kelvora/server/testing/fixture.h>
#include <kelvora/server/testing/raw_connection.h>

#include "http/store_threads.h"

using namespace kelvora::testing;
using namespace std::chrono_literals;

namespace {

std::string get_request(const std::string& path, const std::string& token) {
  return "GET /api" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

}  // namespace

class Connections : public ServiceTest {};

TEST_F(Connections, ASecondServerOnTheSamePortFailsAtStart) {
  TempDir other;
  Exit second = run_server({"--port", std::to_string(server->port()), "--data-dir", other.path()}, 10s);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.output.find("already in use"), std::string::npos) << second.output;
  // The first one still serves every connection.
  auto c = signed_in("ayse@kelvora.test");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(c.get("/users/me").status, 200);
}

// Each case is followed on its connection by a plain request: a head that
// frames no request gets one 400 (431 when too long) and the connection
// closes before the plain one is read; a framed one is answered and so is the plain one after it.
TEST_F(Connections, HeadsThatFrameNoRequestGetOneRefusalAndTheConnectionCloses) {
  auto c = signed_in("ayse@kelvora.test");
  const std::string token = c.access_token;
  const std::string refresh_head = "POST /api/auth/refresh HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;  // 400 or 431: refused, then closed
  };
  const Case cases[] = {
      {"plain", get_request("/users/me", token), 200},
      {"tab before the value", "GET /api/users/me HTTP/1.1\r\nHost: x\r\nAuthorization:\tBearer " + token + "\r\n\r\n",
       200},
      {"empty lines before the request", "\r\n\r\n" + get_request("/users/me", token), 200},
      {"the same Content-Length twice", refresh_head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 422},
      {"chunked body", refresh_head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 422},
      {"NUL after the token", get_request("/users/me", token + std::string("\0junk", 5)), 400},
      {"NUL inside the token", get_request("/users/me", token.substr(0, 10) + std::string(1, '\0') + token.substr(10)),
       400},
      {"SOH in another header",
       "GET /api/users/me HTTP/1.1\r\nHost: x\x01y\r\nAuthorization: Bearer " + token + "\r\n\r\n", 400},
      {"DEL in a value", "GET /api/users/me HTTP/1.1\r\nHost: x\x7f\r\nAuthorization: Bearer " + token + "\r\n\r\n",
       400},
      {"escape in the name", "GET /api/users/me HTTP/1.1\r\nX-\x1b: 1\r\nAuthorization: Bearer " + token + "\r\n\r\n",
       400},
      {"one-word request line", "BREW\r\nHost: x\r\nAccept: */*\r\n\r\n", 400},
      {"no version", "GET /api/users/me\r\nHost: x\r\n\r\n", 400},
      {"unknown version", "GET /api/users/me HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"two spaces in the request line", "GET  /api/users/me HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bare line feeds", "GET /api/users/me HTTP/1.1\nHost: x\n\n", 400},
      {"header without a colon", "GET /api/users/me HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"blank before the colon", "GET /api/users/me HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"folded header line", "GET /api/users/me HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", 400},
      {"two Content-Lengths", refresh_head + "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}", 400},
      {"Content-Length not a number", refresh_head + "Content-Length: +2\r\n\r\n{}", 400},
      {"Content-Length and chunked", refresh_head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400},
      {"coding other than chunked", refresh_head + "Transfer-Encoding: gzip\r\n\r\n{}", 400},
      {"head over 64 KiB", "GET /api/users/me HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& test : cases) {
    RawConnection raw(server->port());
    ASSERT_TRUE(raw.connected());
    raw.send(test.request + get_request("/users/me", token));
    std::string answer = raw.read_answer(5s);
    EXPECT_EQ(answer_status(answer), test.status) << test.name << ": " << answer;
    const bool refused = test.status == 400 || test.status == 431;
    std::string next = raw.read_answer(refused ? 1s : 5s);
    if (refused) {
      EXPECT_EQ(next, "") << test.name << ": answered after the refusal";
      EXPECT_TRUE(raw.closed_by_server(5s)) << test.name;
    } else {
      EXPECT_EQ(answer_status(next), 200) << test.name << ": " << next;
    }
  }
}

TEST_F(Connections, OneConnectionServesManyRequests) {
  auto c = signed_in("ayse@kelvora.test");
  RawConnection raw(server->port());
  ASSERT_TRUE(raw.connected());
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(raw.send(get_request("/users/me", c.access_token))) << "request " << i;
    ASSERT_EQ(answer_status(raw.read_answer(5s)), 200) << "request " << i;
  }
  // Two requests sent at once are answered in order.
  raw.send(get_request("/users/me", c.access_token) + get_request("/nope", c.access_token));
  EXPECT_EQ(answer_status(raw.read_answer(5s)), 200);
  EXPECT_EQ(answer_status(raw.read_answer(5s)), 404);
}

TEST_F(Connections, SlowAndIdleClientsDoNotHoldUpOthers) {
  auto c = signed_in("ayse@kelvora.test");
  // 300 connections that send nothing and 300 that trickle a header line
  // every 300 ms, each group more than the server's 256 request threads.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawConnection>(server->port()));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server->port()));
    slow.back()->send("GET /api/users/me HTTP/1.1\r\n");
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    for (int line = 0; trickling; ++line) {
      for (auto& s : slow) s->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
      std::this_thread::sleep_for(300ms);
    }
  });

  // Other clients still get answers, each well before any idle or slow
  // connection would have been let go.
  for (int i = 0; i < 30; ++i) {
    RawConnection fresh(server->port());
    fresh.send(get_request("/users/me", c.access_token));
    EXPECT_EQ(answer_status(fresh.read_answer(2s)), 200) << "request " << i;
  }
  // A connection that keeps trickling is closed once its request's deadline passes.
  EXPECT_TRUE(slow.front()->closed_by_server(15s));
  trickling = false;
  trickle.join();
}

// Request threads start as requests need them: a service that has just
// started holds a handful of threads, not one per request it could serve.
TEST_F(Connections, AServiceJustStartedHoldsAFewThreads) {
  EXPECT_LT(server->threads(), 16);
  auto c = signed_in("ayse@kelvora.test");
  EXPECT_EQ(c.get("/users/me").status, 200);
  EXPECT_LT(server->threads(), 16);
}

// No more threads than the limit run at once, however much work is queued;
// what waits runs once a thread is free, and a shutdown finishes it.
TEST(StoreThreads, StartUpToTheirLimitAndFinishTheQueueOnShutdown) {
  kelvora::http::StoreThreads threads(3);
  EXPECT_EQ(threads.started(), 0u);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int running = 0;
  int most_at_once = 0;
  int finished = 0;
  auto job = [&] {
    std::unique_lock lock(mutex);
    most_at_once = std::max(most_at_once, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    --running;
    ++finished;
  };
  for (int i = 0; i < 7; ++i) threads.enqueue(job);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 3; }));
    released = true;
  }
  EXPECT_EQ(threads.started(), 3u);
  changed.notify_all();
  threads.shutdown();
  EXPECT_EQ(finished, 7);
  EXPECT_EQ(most_at_once, 3);
  threads.enqueue(job);  // ignored once shut down
  EXPECT_EQ(finished, 7);
}
