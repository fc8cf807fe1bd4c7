// The database layer: versioned schema and the byte search used by note search.
#include <gtest/gtest.h>

#include <filesystem>

#include "schema.h"
#include "sqlite.h"
#include "support/server_process.h"

using namespace kelvora;

TEST(Storage, MigratesOnceAndRefusesANewerDatabase) {
  kelvora::testing::TempDir dir;
  std::string path = (std::filesystem::path(dir.path()) / "kelvora.sqlite3").string();
  auto version = [](db::Database& db) {
    auto row = db.prepare("PRAGMA user_version");
    row.step();
    return static_cast<int>(row.integer(0));
  };
  {
    db::Database db(path);
    db::migrate(db);
    EXPECT_EQ(version(db), db::schema_version());
    db.prepare("INSERT INTO users (email, name, provider, created_at) VALUES (?, ?, ?, ?)")
        .with("a@b.c", "A", "google", "2025-01-01T00:00:00Z")
        .run();
  }
  db::Database db(path);
  db::migrate(db);  // nothing to do: data stays
  auto count = db.prepare("SELECT count(*) FROM users");
  count.step();
  EXPECT_EQ(count.integer(0), 1);

  db.exec("PRAGMA user_version = " + std::to_string(db::schema_version() + 1));
  EXPECT_THROW(db::migrate(db), db::Error);
}

TEST(Storage, ContainsBytesMatchesLiterally) {
  kelvora::testing::TempDir dir;
  db::Database db((std::filesystem::path(dir.path()) / "x.sqlite3").string());
  const std::tuple<const char*, const char*, int> cases[] = {
      {"ışık faturası", "ışık", 1}, {"100% emin", "%", 1}, {"abc", "_", 0},
      {"abc", "", 1},               {"ılık", "ilik", 0},   {"' or 1=1", "' or", 1},
  };
  for (auto [haystack, needle, expected] : cases) {
    auto row = db.prepare("SELECT contains_bytes(?, ?)");
    row.with(haystack, needle);
    row.step();
    EXPECT_EQ(row.integer(0), expected) << haystack << " / " << needle;
  }
}
