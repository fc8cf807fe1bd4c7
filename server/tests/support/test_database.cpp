/*
 * Gives each test a database of its own and lets it run SQL there beside the server.
 * KELVORA_TEST_POSTGRES, unset or empty, means SQLite; otherwise the constructor creates a
 * database under a random name and the destructor drops it. After construction a non-empty name_
 * is what marks the PostgreSQL case. Each call opens its own connection and keeps none.
 */
#include <kelvora/server/testing/test_database.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "store/postgres/pg.h"
#include "store/sqlite/sqlite.h"

namespace kelvora::testing {

namespace {

std::string server_url() {
  const char* url = std::getenv("KELVORA_TEST_POSTGRES");
  return url != nullptr ? url : "";
}

// The server's URL with another database: ".../postgres?host=…" → ".../NAME?host=…".
std::string with_database(const std::string& url, const std::string& name) {
  auto query = url.find('?');
  // Searching back from the '?' keeps a slash in the query, as in "?host=/tmp", from being taken
  // for the one before the name. Without a query, the search starts at the end.
  auto slash = url.rfind('/', query);
  return url.substr(0, slash + 1) + name + (query == std::string::npos ? "" : url.substr(query));
}

std::string sqlite_file(const std::string& folder) {
  return (std::filesystem::path(folder) / "kelvora.sqlite3").string();
}

}  // namespace

bool on_postgres() { return !server_url().empty(); }

TestDatabase::TestDatabase() {
  if (!on_postgres()) return;
  std::random_device random;
  name_ = "kelvora_test_" + std::to_string(random()) + std::to_string(random());
  store::postgres::Connection admin(server_url());
  // Names are not parameters in SQL; this one is our own digits.
  admin.exec("CREATE DATABASE " + name_);
}

TestDatabase::~TestDatabase() {
  if (name_.empty()) return;
  try {
    // PostgreSQL cannot drop the database a connection is on, so this goes through the server's
    // URL. FORCE ends connections still open, which would make the drop fail.
    store::postgres::Connection admin(server_url());
    admin.exec("DROP DATABASE " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The cluster goes with the run; a database left over goes with it.
  }
}

std::string TestDatabase::url() const { return postgres() ? with_database(server_url(), name_) : "sqlite:" + path(); }

void TestDatabase::exec(const std::string& sql) const {
  if (postgres()) {
    store::postgres::Connection(url()).exec(sql);
  } else {
    store::sqlite::Connection(sqlite_file(path())).exec(sql);
  }
}

void TestDatabase::on_server(const std::string& sql, const std::vector<std::string>& params) const {
  store::postgres::Connection admin(server_url());
  store::postgres::Parameters bound;
  for (const auto& param : params) bound.add(param);
  admin.run(sql, bound);
}

std::int64_t TestDatabase::count(const std::string& sql, const std::vector<std::string>& params) const {
  if (postgres()) {
    store::postgres::Connection conn(url());
    store::postgres::Parameters bound;
    for (const auto& param : params) bound.add(param);
    return conn.run(sql, bound).integer(0, 0);
  }
  store::sqlite::Connection db(sqlite_file(path()));
  auto row = db.prepare(sql);
  // Positions start at 1, so params[0] goes to the first. SQLite numbers names like $1 by first
  // appearance, so a statement must use $1 before $2 for both databases to agree.
  for (std::size_t i = 0; i < params.size(); ++i) row.bind(static_cast<int>(i) + 1, params[i]);
  row.step();
  return row.integer(0);
}

}  // namespace kelvora::testing
