// A running server on a fresh database for each test, on SQLite or, in the
// suite's PostgreSQL run, on PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <kelvora/server/testing/api_client.h>
#include <kelvora/server/testing/server_process.h>
#include <kelvora/server/testing/test_database.h>

namespace kelvora::testing {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    if (server) {
      EXPECT_EQ(server->stop(), 0) << "the server did not stop cleanly";
    }
  }

  // (Re)starts the server on the same database with these options.
  void start(std::vector<std::string> args = {}) {
    server.reset();
    server = std::make_unique<ServerProcess>(data.url(), std::move(args));
  }

  ApiClient client() { return ApiClient(*server); }

  ApiClient signed_in(const std::string& email, bool calendar = false, const std::string& provider = "google") {
    ApiClient c(*server);
    c.sign_in({email, provider, calendar, ""});
    return c;
  }

  TestDatabase data;
  std::unique_ptr<ServerProcess> server;
};

}  // namespace kelvora::testing
