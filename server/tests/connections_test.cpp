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

bool refusal(int status) {
  return status == 400 || status == 413 || status == 414 || status == 417 || status == 431 || status == 501;
}

// Each case is followed on its connection by a plain request: a request that
// breaks the framing rules gets one refusal (400; 413, 414, 417, 431 or 501
// for what the status names) and the connection closes before the plain one
// is read; a framed one is answered and so is the plain one after it. The
// refusal comes at once, not at a deadline.
TEST_F(Connections, RequestsThatBreakTheFramingGetOneRefusalAndTheConnectionCloses) {
  auto c = signed_in("ayse@kelvora.test");
  const std::string token = c.access_token;
  const std::string refresh_head = "POST /api/auth/refresh HTTP/1.1\r\nHost: x\r\n";
  // A whole note's post, hidden where a misread body would leave it as the next request.
  const std::string note = R"({"raw_text":"Gizli not."})";
  const std::string hidden_post =
      "POST /api/transcripts HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(note.size()) + "\r\n\r\n" + note;
  const std::string chunked_post = "POST /api/transcripts HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                   "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;  // a refusal, then closed; or answered, and the plain request too
  };
  const Case cases[] = {
      {"plain", get_request("/users/me", token), 200},
      {"tab before the value", "GET /api/users/me HTTP/1.1\r\nHost: x\r\nAuthorization:\tBearer " + token + "\r\n\r\n",
       200},
      {"empty lines before the request", "\r\n\r\n" + get_request("/users/me", token), 200},
      {"the same Content-Length twice", refresh_head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 422},
      {"chunked body", refresh_head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 422},
      {"chunked body with trailers",
       refresh_head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n", 422},
      {"percent escapes in the token are not decoded", get_request("/users/me", token + "%00junk"), 401},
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
      {"a list of Content-Lengths that disagree", refresh_head + "Content-Length: 2, 40\r\n\r\n{}", 400},
      {"Content-Length not a number", refresh_head + "Content-Length: +2\r\n\r\n{}", 400},
      {"negative Content-Length", refresh_head + "Content-Length: -1\r\n\r\n{}", 400},
      {"Content-Length and chunked", refresh_head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400},
      {"coding other than chunked", refresh_head + "Transfer-Encoding: gzip\r\n\r\n{}", 400},
      {"chunk size -1", chunked_post + "-1\r\n" + hidden_post, 400},
      {"chunk size zz", chunked_post + "zz\r\n" + hidden_post, 400},
      {"chunk size of twenty f's", chunked_post + std::string(20, 'f') + "\r\n" + hidden_post, 400},
      {"empty chunk size", chunked_post + "\r\n" + hidden_post, 400},
      {"unknown method BREW", "BREW /api/users/me HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"unknown method PROPFIND", "PROPFIND /api/users/me HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"lower-case get", "get /api/users/me HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"Expect other than 100-continue", refresh_head + "Expect: 200-ok\r\nContent-Length: 2\r\n\r\n{}", 417},
      {"body over 1 MiB, head alone", refresh_head + "Content-Length: 2000000\r\n\r\n", 413},
      {"chunk over 1 MiB", refresh_head + "Transfer-Encoding: chunked\r\n\r\n200000\r\n", 413},
      {"one header of 10 KB", "GET /api/users/me HTTP/1.1\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n", 431},
      {"head over 64 KiB",
       "GET /api/users/me HTTP/1.1\r\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 20; ++i)
               lines += "X-Big-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
             return lines;
           }() +
           "\r\n",
       431},
      {"target over 8 KiB", "GET /api/users/me?q=" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
  };
  for (const auto& test : cases) {
    RawConnection raw(server->port());
    ASSERT_TRUE(raw.connected());
    raw.send(test.request + get_request("/users/me", token));
    std::string answer = raw.read_answer(2s);
    EXPECT_EQ(answer_status(answer), test.status) << test.name << ": " << answer;
    const bool refused = refusal(test.status);
    std::string next = raw.read_answer(refused ? 1s : 5s);
    if (refused) {
      EXPECT_EQ(next, "") << test.name << ": answered after the refusal";
      EXPECT_TRUE(raw.closed_by_server(5s)) << test.name;
    } else {
      EXPECT_EQ(answer_status(next), 200) << test.name << ": " << next;
    }
  }
  // Nothing hidden in a refused request ran.
  EXPECT_EQ(c.get("/transcripts").body["meta"]["total"], 0);
}

// The client waits for "100 Continue" before it sends the body.
TEST_F(Connections, ExpectContinueGetsContinueBeforeTheBody) {
  RawConnection raw(server->port());
  raw.send("POST /api/auth/refresh HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(answer_status(raw.read_answer(2s)), 100);
  raw.send("{}");
  EXPECT_EQ(answer_status(raw.read_answer(2s)), 422);
}

// A request whose client ends its side right after it is still answered.
TEST_F(Connections, ARequestFollowedByTheClientsEndIsAnswered) {
  auto c = signed_in("ayse@kelvora.test");
  for (const std::string& request :
       {get_request("/users/me", c.access_token),
        std::string("POST /api/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")}) {
    RawConnection raw(server->port());
    raw.send(request);
    raw.finish_sending();
    std::string answer = raw.read_answer(2s);
    EXPECT_NE(answer_status(answer), 0) << request;
    EXPECT_TRUE(raw.closed_by_server(5s));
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

// 300 connections each send a whole head that announces a body of almost
// 1 MB, then nothing more: they hold no thread, and other clients' requests
// are answered at once, not when those bodies' deadlines pass.
TEST_F(Connections, SlowBodiesDoNotHoldUpOthers) {
  auto c = signed_in("ayse@kelvora.test");
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server->port()));
    slow.back()->send("POST /api/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n{");
  }
  for (int i = 0; i < 30; ++i) {
    RawConnection fresh(server->port());
    fresh.send(get_request("/users/me", c.access_token));
    EXPECT_EQ(answer_status(fresh.read_answer(1s)), 200) << "request " << i;
  }
}

// The store threads start as requests need them: a service that has just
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
