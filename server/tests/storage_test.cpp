// The database layer: versioned schema, and note search through the trigram
// index against the plain byte scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "schema.h"
#include "search.h"
#include "sqlite.h"
#include "text/turkish.h"
#include "transcripts.h"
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
      {"ışık faturası", "ışık", 1}, {"100% emin", "%", 1},   {"abc", "_", 0}, {"abc", "", 1},
      {"ılık", "ilik", 0},          {"' or 1=1", "' or", 1},
  };
  for (auto [haystack, needle, expected] : cases) {
    auto row = db.prepare("SELECT contains_bytes(?, ?)");
    row.with(haystack, needle);
    row.step();
    EXPECT_EQ(row.integer(0), expected) << haystack << " / " << needle;
  }
}

namespace {

std::string user_email(int n) { return "u" + std::to_string(n) + "@kelvora.test"; }

std::int64_t add_user(db::Database& db, int n) {
  db.prepare("INSERT INTO users (email, name, provider, created_at) VALUES (?, 'U', 'google', '2025-01-01T00:00:00Z')")
      .with(user_email(n))
      .run();
  return db.last_insert_id();
}

}  // namespace

TEST(Storage, IndexedSearchAnswersLikeTheScan) {
  kelvora::testing::TempDir dir;
  db::Database db((std::filesystem::path(dir.path()) / "kelvora.sqlite3").string());
  db::migrate(db);
  // Words that differ only by Turkish case, LIKE and phrase metacharacters,
  // and very short pieces, so the trigram index and the byte scan meet every
  // kind of match.
  const std::vector<std::string> words = {"İstanbul",
                                          "ISPARTA",
                                          "ılık",
                                          "Ilık",
                                          "iğne",
                                          "IĞDIR",
                                          "istanbul",
                                          "ıspanak",
                                          "100%",
                                          "a_b",
                                          "%_%",
                                          "\"alıntı\"",
                                          "o'nu",
                                          "\\yol",
                                          "ŞÇÖÜĞ",
                                          "şçöüğ",
                                          "x",
                                          "ab",
                                          "I",
                                          "i",
                                          "ı",
                                          "İ",
                                          "Çay",
                                          "çaY",
                                          "NOT",
                                          "not",
                                          "toplantı",
                                          "TOPLANTI",
                                          "kâğıt",
                                          "emoji😀",
                                          std::string("nul\0byte", 8),
                                          "\xef\xbf\xbf"};
  std::int64_t users[] = {add_user(db, 1), add_user(db, 2)};
  std::mt19937 random(7);
  {
    db::Transaction tx(db);
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      for (int w = 0; w < 6; ++w) text += words[random() % words.size()] + (random() % 4 ? " " : "");
      insert_transcript(db, users[i % 2], text, "web", std::nullopt, "2025-01-01T00:00:00Z");
    }
    tx.commit();
  }
  // Deleted notes leave the index too.
  db.exec("DELETE FROM transcripts WHERE id % 7 = 0");

  std::vector<std::string> queries = {"İstanbul",
                                      "ISTANBUL",
                                      "istanbul",
                                      "ılık",
                                      "ILIK",
                                      "Ilık",
                                      "iğne",
                                      "IĞ",
                                      "%",
                                      "_",
                                      "a_b",
                                      "%_%",
                                      "0%",
                                      "\"",
                                      "\"alı",
                                      "o'n",
                                      "\\y",
                                      "şçö",
                                      "ŞÇÖÜĞ",
                                      "x",
                                      "ab",
                                      "b ı",
                                      "I",
                                      "İ",
                                      "ı",
                                      "not not",
                                      "toplantı toplantı",
                                      "kâğ",
                                      "😀",
                                      "ji😀",
                                      "yok böyle",
                                      "t ç",
                                      "  ",
                                      std::string("l\0b", 3),
                                      "byte",
                                      "yte ",
                                      "\xef\xbf\xbf",
                                      "\xef\xbf\xbfnul"};
  for (const auto& word : words) queries.push_back(word);
  for (const auto& query : queries) {
    std::string folded = text::fold(query);
    for (std::int64_t user : users) {
      EXPECT_EQ(search::matching_transcripts(db, user, folded), search::scan_transcripts(db, user, folded))
          << "query '" << query << "' user " << user;
    }
  }
  // The index is used where it can answer; short and odd texts take the scan.
  EXPECT_TRUE(search::trigram_phrase(text::fold("İst")));
  EXPECT_FALSE(search::trigram_phrase(text::fold("İs")));
  EXPECT_FALSE(search::trigram_phrase(std::string("ab\0c", 4)));
  EXPECT_FALSE(search::trigram_phrase("ab\xc4"));
  EXPECT_EQ(search::trigram_phrase("a\"b"), "\"a\"\"b\"");
}

TEST(Storage, AnOlderFolderGetsTheIndexAndCounts) {
  kelvora::testing::TempDir dir;
  std::string path = (std::filesystem::path(dir.path()) / "kelvora.sqlite3").string();
  std::int64_t user;
  {
    db::Database db(path);
    db::migrate(db, 1);
    user = add_user(db, 1);
    add_user(db, 2);
    for (const char* text : {"İzmir toplantısı", "ılık süt", "Izmir'e uçak"}) {
      insert_transcript(db, user, text, "web", std::nullopt, "2025-01-01T00:00:00Z");
    }
  }
  db::Database db(path);
  db::migrate(db);
  auto counts = db.prepare("SELECT transcript_count FROM users ORDER BY id");
  std::vector<std::int64_t> seen;
  while (counts.step()) seen.push_back(counts.integer(0));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 0}));
  EXPECT_EQ(search::matching_transcripts(db, user, text::fold("izmİr")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(search::matching_transcripts(db, user, text::fold("IZMİR")), (std::vector<std::int64_t>{3}));
  // Counts follow inserts and deletions from then on.
  insert_transcript(db, user, "yeni not", "web", std::nullopt, "2025-01-01T00:00:00Z");
  db.exec("DELETE FROM transcripts WHERE id = 2");
  auto count = db.prepare("SELECT transcript_count FROM users WHERE id = ?");
  count.with(user);
  count.step();
  EXPECT_EQ(count.integer(0), 3);
}
