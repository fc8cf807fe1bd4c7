// The database a test's server runs on: a fresh SQLite folder, or, when the
// suite runs on PostgreSQL (KELVORA_TEST_POSTGRES names a server, see
// with-postgres.sh), a fresh database there. Removed at the end either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kelvora/server/testing/server_process.h>

namespace kelvora::testing {

// Whether this run of the suite is the PostgreSQL one.
bool on_postgres();

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool postgres() const { return !name_.empty(); }
  // A folder of the test's own; the SQLite database lives in it.
  const std::string& path() const { return folder_.path(); }
  // What --database is given.
  std::string url() const;

  // SQL behind the server's back, for tests that age or inspect rows; the
  // parameters ($1, $2, …) are texts, and the statement is written so that
  // both databases take it.
  void exec(const std::string& sql) const;
  std::int64_t count(const std::string& sql, const std::vector<std::string>& params = {}) const;

  // PostgreSQL only: the database's name, and SQL run from the server's
  // maintenance database (to end the test database's connections, say).
  const std::string& name() const { return name_; }
  void on_server(const std::string& sql, const std::vector<std::string>& params = {}) const;

 private:
  TempDir folder_;
  std::string name_;  // the PostgreSQL database; empty on SQLite
};

}  // namespace kelvora::testing
