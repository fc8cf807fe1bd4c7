// The SQLite layer: versioned schema, the list's paging, and note search
// through the trigram index against the plain byte scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <kelvora/server/testing/server_process.h>
#include <kelvora/server/text/turkish.h>

#include "crypto.h"
#include "store/sqlite/database.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/search.h"
#include "store/sqlite/sqlite.h"
#include "store/sqlite/transcripts.h"
#include "store/store.h"

using namespace kelvora;

// The first connection builds the schema in a new file and leaves one user in it. A second
// connection on the same path migrates again and must still find that user, and at last the stored
// version is pushed one past schema_version(), which migrate has to refuse by throwing.
TEST(Storage, MigratesOnceAndRefusesANewerDatabase) {
  kelvora::testing::TempDir dir;
  std::string path = (std::filesystem::path(dir.path()) / "kelvora.sqlite3").string();
  // Reads the number stored in the database file itself, so the check does not rest on what
  // migrate reports about its own work.
  auto version = [](store::sqlite::Connection& db) {
    auto row = db.prepare("PRAGMA user_version");
    row.step();
    return static_cast<int>(row.integer(0));
  };
  {
    // The block ends this connection's life before the next one opens the path, so the count
    // further down comes from the file and not from state kept in memory.
    store::sqlite::Connection db(path);
    store::sqlite::migrate(db);
    EXPECT_EQ(version(db), store::sqlite::schema_version());
    db.prepare("INSERT INTO users (email, name, provider, created_at) VALUES (?, ?, ?, ?)")
        .with("a@b.c", "A", "google", "2025-01-01T00:00:00Z")
        .run();
  }
  store::sqlite::Connection db(path);
  store::sqlite::migrate(db);  // nothing to do: data stays
  auto count = db.prepare("SELECT count(*) FROM users");
  count.step();
  EXPECT_EQ(count.integer(0), 1);

  db.exec("PRAGMA user_version = " + std::to_string(store::sqlite::schema_version() + 1));
  EXPECT_THROW(store::sqlite::migrate(db), store::sqlite::Error);
}

// No migration runs here: contains_bytes comes with the connection and needs no tables.
TEST(Storage, ContainsBytesMatchesLiterally) {
  kelvora::testing::TempDir dir;
  store::sqlite::Connection db((std::filesystem::path(dir.path()) / "x.sqlite3").string());
  // Each row is haystack, needle and the expected 0 or 1. "_" is a wildcard to LIKE and would
  // match "abc", but here it is a plain byte that "abc" lacks. An empty needle is found in any
  // text. "ılık" does not contain "ilik", since nothing is folded at this level and dotless ı has
  // other bytes than i.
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

// Writes the row with plain SQL and not through the store, so it also works on the older schema
// versions that some tests stop at. The id has to be read before the same connection inserts
// anything else.
std::int64_t add_user(store::sqlite::Connection& db, int n) {
  db.prepare("INSERT INTO users (email, name, provider, created_at) VALUES (?, 'U', 'google', '2025-01-01T00:00:00Z')")
      .with(user_email(n))
      .run();
  return db.last_insert_id();
}

}  // namespace

// A connection keeps its statements for their next use: each use starts at
// the first row with nothing bound, and two uses of one text at once do not
// share a statement.
TEST(Storage, AKeptStatementStartsAfresh) {
  kelvora::testing::TempDir dir;
  store::sqlite::Connection db((std::filesystem::path(dir.path()) / "x.sqlite3").string());
  db.exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  // Every prepare below passes this same text, which is what makes the connection reach for a kept
  // statement. The ORDER BY fixes which row each step returns.
  const char* const from = "SELECT x FROM t WHERE x >= ? ORDER BY x";
  {
    // Given up on purpose with 1 bound and rows 2 and 3 still unread, the state that must not leak
    // into the next use.
    auto left = db.prepare(from);
    left.with(1);
    ASSERT_TRUE(left.step());  // left after its first row
  }
  {
    auto again = db.prepare(from);
    again.with(2);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.integer(0), 2);
  }
  {
    // A parameter without a value reads as NULL in SQLite, and x >= NULL holds for no row. If the
    // 2 from the block above were still bound, this step would return a row.
    auto unbound = db.prepare(from);
    EXPECT_FALSE(unbound.step()) << "x >= NULL: the last use's value is not bound any more";
  }
  // Both uses are alive at the same time and are stepped in turn: first has to walk 1, 2, 3 while
  // second sees just 3. With one shared statement, binding 3 would disturb the rows of first.
  auto first = db.prepare(from);
  first.with(1);
  auto second = db.prepare(from);
  second.with(3);
  ASSERT_TRUE(first.step());
  ASSERT_TRUE(second.step());
  EXPECT_EQ(first.integer(0), 1);
  EXPECT_EQ(second.integer(0), 3);
  ASSERT_TRUE(first.step());
  EXPECT_EQ(first.integer(0), 2);
  // Second runs out after its single row although first still has row 3 to give, so their
  // positions are separate too.
  EXPECT_FALSE(second.step());
}

// The scan serves as the reference. Both searches get the same user and the same folded query, and
// must return equal lists over thousands of random notes, so a match the index misses or adds
// shows up together with the query that caused it.
TEST(Storage, IndexedSearchAnswersLikeTheScan) {
  kelvora::testing::TempDir dir;
  store::sqlite::Connection db((std::filesystem::path(dir.path()) / "kelvora.sqlite3").string());
  store::sqlite::migrate(db);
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
  // The fixed seed repeats the same number sequence on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  {
    // One transaction around all the inserts, as otherwise SQLite would commit each of the 3000
    // separately. Without the commit at the end the notes would be rolled back and the searches
    // would compare empty lists.
    store::sqlite::Transaction tx(db);
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      // About one join in four gets no space, so words run together and a match may cross from one
      // word into the next. Queries such as "\xef\xbf\xbfnul" can match only because of this.
      for (int w = 0; w < 6; ++w) text += words[random() % words.size()] + (random() % 4 ? " " : "");
      // Notes alternate between the two users, so each holds texts of the same kind and a search
      // that ignored the user would return too many ids.
      store::sqlite::insert_transcript(db, users[i % 2], text, "web", std::nullopt, "2025-01-01T00:00:00Z");
    }
    tx.commit();
  }
  // Deleted notes leave the index too.
  db.exec("DELETE FROM transcripts WHERE id % 7 = 0");

  // Some queries can find nothing: no word holds a space and a join adds at most one, so two
  // spaces in a row never occur. "not not" and "toplantı toplantı" repeat their trigrams, and the
  // text with a NUL gives its length because a plain literal would end there.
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
    // Folding happens once, before either search, so a difference between the two lists cannot
    // come from the query text.
    std::string folded = text::fold(query);
    for (std::int64_t user : users) {
      // Whole vectors are compared, so the order of the ids must agree as well as the set.
      EXPECT_EQ(store::sqlite::matching_transcripts(db, user, folded),
                store::sqlite::scan_transcripts(db, user, folded))
          << "query '" << query << "' user " << user;
    }
  }
  // The index is used where it can answer; short and odd texts take the scan.
  EXPECT_TRUE(store::sqlite::trigram_phrase(text::fold("İst")));
  // A trigram needs three characters. "İst" has just enough, while "İs" has two and leaves nothing
  // to look up.
  EXPECT_FALSE(store::sqlite::trigram_phrase(text::fold("İs")));
  // Long enough at four bytes, but the NUL inside rules the index out.
  EXPECT_FALSE(store::sqlite::trigram_phrase(std::string("ab\0c", 4)));
  // 0xC4 opens a two-byte UTF-8 character and nothing follows it, so the text is not valid UTF-8.
  EXPECT_FALSE(store::sqlite::trigram_phrase("ab\xc4"));
  // The result is a quoted FTS5 phrase, in which a quote inside the text is doubled: a"b becomes
  // "a""b". Left single, it would end the phrase early.
  EXPECT_EQ(store::sqlite::trigram_phrase("a\"b"), "\"a\"\"b\"");
}

TEST(Storage, AnOlderFolderGetsTheIndexAndCounts) {
  kelvora::testing::TempDir dir;
  std::string path = (std::filesystem::path(dir.path()) / "kelvora.sqlite3").string();
  std::int64_t user;
  {
    store::sqlite::Connection db(path);
    // The second argument stops the migration at that version, which leaves a database as an older
    // server would have had it.
    store::sqlite::migrate(db, 1);
    user = add_user(db, 1);
    // A user without notes, whose count has to come out as 0 after the migration.
    add_user(db, 2);
    for (const char* text : {"İzmir toplantısı", "ılık süt", "Izmir'e uçak"}) {
      store::sqlite::insert_transcript(db, user, text, "web", std::nullopt, "2025-01-01T00:00:00Z");
    }
  }
  store::sqlite::Connection db(path);
  store::sqlite::migrate(db);
  auto counts = db.prepare("SELECT transcript_count FROM users ORDER BY id");
  std::vector<std::int64_t> seen;
  while (counts.step()) seen.push_back(counts.integer(0));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 0}));
  // Dotted and dotless i stay apart after folding. "izmİr" becomes "izmir" and finds note 1,
  // "İzmir toplantısı"; "IZMİR" becomes "ızmir" and finds note 3, "Izmir'e uçak".
  EXPECT_EQ(store::sqlite::matching_transcripts(db, user, text::fold("izmİr")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(store::sqlite::matching_transcripts(db, user, text::fold("IZMİR")), (std::vector<std::int64_t>{3}));
}

// Version 9 drops the triggers that kept the counts; the store's own writes
// keep them from then on, starting from what the triggers left.
TEST(Storage, TheStoreCountsOnFromTheTriggersCounts) {
  kelvora::testing::TempDir dir;
  std::string path = (std::filesystem::path(dir.path()) / "kelvora.sqlite3").string();
  // The id is fixed at 1 before any user exists, and the tokens row below repeats it, which is why
  // add_user is asserted to return exactly this id.
  const store::Session session{1, "token"};
  {
    store::sqlite::Connection db(path);
    store::sqlite::migrate(db, 8);
    ASSERT_EQ(add_user(db, 1), session.user_id);
    // The table holds a hash of the token, while the session carries the token itself, so it is
    // hashed here for the store to recognise the session.
    db.prepare("INSERT INTO tokens (hash, user_id, kind, expires_at) VALUES (?, 1, 'access', 4102444800)")
        .with(sha256_hex(session.access_token))
        .run();
    for (int i = 0; i < 3; ++i) {
      store::sqlite::insert_transcript(db, session.user_id, "not", "web", std::nullopt, "2025-01-01T00:00:00Z");
    }
    // Done in plain SQL while the triggers still exist, so they take the count from 3 to 2. Notes
    // 1 and 3 remain.
    db.exec("DELETE FROM transcripts WHERE id = 2");
  }
  store::Store store(store::sqlite::open_database(path));
  auto total = [&] { return store.transcripts(session.user_id, "", 0, 10).total; };
  EXPECT_EQ(total(), 2);
  auto made = store.create_transcript(session, {"yeni not", "web", std::nullopt, "2025-01-02T00:00:00Z"}, std::nullopt,
                                      [](const store::TranscriptDetail& detail) {
                                        return store::StoredAnswer{201, std::to_string(detail.transcript.id)};
                                      });
  ASSERT_TRUE(std::holds_alternative<store::StoredAnswer>(made));
  EXPECT_EQ(total(), 3);
  // The first delete brings the total from 3 to 2. The second names a note that is already gone,
  // so it must be refused and must not subtract again.
  EXPECT_TRUE(std::holds_alternative<store::Done>(store.delete_transcript(session, 1)));
  EXPECT_TRUE(std::holds_alternative<store::Refusal>(store.delete_transcript(session, 1)));
  EXPECT_EQ(total(), 2);
  // Compares the kept count with rows really read: note 3 and the new one.
  EXPECT_EQ(store.transcripts(session.user_id, "", 0, 10).rows.size(), 2u);
}

// Texts folded before Ĳ, Ĵ, Ķ and Ÿ were lower-cased are folded again.
TEST(Storage, AnOlderFolderIsFoldedAgain) {
  kelvora::testing::TempDir dir;
  std::string path = (std::filesystem::path(dir.path()) / "kelvora.sqlite3").string();
  std::int64_t user;
  {
    store::sqlite::Connection db(path);
    store::sqlite::migrate(db, 3);
    user = add_user(db, 1);
    for (const char* text : {"xĴyz", "Ÿ ile İzmir"}) {
      // The insert already writes a search row with the current folding, so that row is taken out
      // and replaced by one in the old form.
      std::int64_t id = store::sqlite::insert_transcript(db, user, text, "web", std::nullopt, "2025-01-01T00:00:00Z");
      // As the old lower-casing left it: these capitals untouched.
      db.prepare("DELETE FROM transcript_search WHERE transcript_id = ?").with(id).run();
      db.prepare("INSERT INTO transcript_search (user_id, transcript_id, folded_text) VALUES (?, ?, ?)")
          .with(user, id, std::string_view(text) == "xĴyz" ? "xĴyz" : "Ÿ ile izmir")
          .run();
    }
    // Categories keep a folded name of their own, which the migration has to renew just like the
    // notes' search rows.
    db.prepare("INSERT INTO categories (user_id, name, folded_name) VALUES (?, 'ĲSSEL', 'Ĳssel')").with(user).run();
  }
  store::sqlite::Connection db(path);
  store::sqlite::migrate(db);
  // Four characters, so this query can use the index, while the single "ÿ" below is too short and
  // takes the scan. The renewed text is thus checked by both ways of searching.
  EXPECT_EQ(store::sqlite::matching_transcripts(db, user, text::fold("XĵYZ")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(store::sqlite::matching_transcripts(db, user, text::fold("ÿ")), (std::vector<std::int64_t>{2}));
  auto category = db.prepare("SELECT folded_name FROM categories WHERE user_id = ?");
  category.with(user);
  ASSERT_TRUE(category.step());
  EXPECT_EQ(category.text(0), "ĳssel");
}

namespace {

// Every page of a user's list, read through the runs, against OFFSET.
void expect_pages_match_offset(store::sqlite::Connection& db, std::int64_t user) {
  auto all = db.prepare("SELECT id FROM transcripts WHERE user_id = ? ORDER BY id DESC");
  all.with(user);
  std::vector<std::int64_t> newest_first;
  while (all.step()) newest_first.push_back(all.integer(0));
  const auto size = static_cast<std::int64_t>(newest_first.size());
  // Runs one step past the end, so an offset equal to the size and one beyond it must both give an
  // empty page.
  for (std::int64_t offset = 0; offset <= size + 1; ++offset) {
    // The min calls keep both iterators inside the vector. With 23 notes, offset 20 gives the last
    // three and offset 24 gives an empty range.
    std::vector<std::int64_t> expected(newest_first.begin() + std::min(offset, size),
                                       newest_first.begin() + std::min(offset + 10, size));
    // A failed ASSERT leaves this helper at the first wrong page but not the test that called it.
    ASSERT_EQ(store::sqlite::newest_transcript_ids(db, user, offset, 10), expected)
        << "user " << user << " offset " << offset;
  }
}

}  // namespace

TEST(Storage, PagesOfTheListAnswerLikeOffset) {
  kelvora::testing::TempDir dir;
  std::string path = (std::filesystem::path(dir.path()) / "kelvora.sqlite3").string();
  std::int64_t users[2];
  // Takes users by reference, so both ids must be filled in before the first call.
  auto add_notes = [&](store::sqlite::Connection& db, int count) {
    store::sqlite::Transaction tx(db);
    for (int i = 0; i < count; ++i) {
      // The comparison is used as an index: every third note goes to users[1] and the others to
      // users[0]. Each user's ids therefore have gaps from the start.
      store::sqlite::insert_transcript(db, users[i % 3 == 0], "not", "web", std::nullopt, "2025-01-01T00:00:00Z");
    }
    tx.commit();
  };
  {
    // Notes written before the runs existed are cut into runs on migration.
    store::sqlite::Connection db(path);
    store::sqlite::migrate(db, 2);
    users[0] = add_user(db, 1);
    users[1] = add_user(db, 2);
    add_notes(db, 2500);
  }
  store::sqlite::Connection db(path);
  store::sqlite::migrate(db);
  for (auto user : users) expect_pages_match_offset(db, user);

  // Runs fill up and new ones start; deletions leave gaps anywhere, whole
  // runs empty, and the ids freed at the top are given out again.
  std::mt19937 random(11);
  add_notes(db, 2600);
  db.exec("DELETE FROM transcripts WHERE id % 5 = 0 OR id BETWEEN 1200 AND 2300");
  // The inserts so far end at id 5100, which the line above deleted along with the other multiples
  // of five. The highest id is then 5099, so everything above 5059 goes and the next note gets
  // 5060.
  db.exec("DELETE FROM transcripts WHERE id > (SELECT max(id) - 40 FROM transcripts)");
  add_notes(db, 1500);
  for (int i = 0; i < 300; ++i) {
    // An id may be drawn twice or be gone already; such a delete changes nothing.
    db.prepare("DELETE FROM transcripts WHERE id = ?").with(static_cast<std::int64_t>(random() % 6000 + 1)).run();
  }
  for (auto user : users) expect_pages_match_offset(db, user);

  // The newest run's first id and a few below it freed: the next ids given
  // out lie below that run and belong to the one before.
  auto last_run = db.prepare("SELECT max(first_id) FROM transcript_runs WHERE user_id = ?");
  last_run.with(users[0]);
  last_run.step();
  // Not limited to one user, since ids are shared by the whole table. If the run starts at 6001,
  // everything from 5996 up goes, and the 30 new notes climb from below the old start to beyond
  // it.
  db.prepare("DELETE FROM transcripts WHERE id >= ?").with(last_run.integer(0) - 5).run();
  add_notes(db, 30);
  for (auto user : users) expect_pages_match_offset(db, user);

  // A deleted user's runs go with the account.
  db.prepare("DELETE FROM users WHERE id = ?").with(users[0]).run();
  auto left = db.prepare("SELECT count(*) FROM transcript_runs WHERE user_id = ?");
  left.with(users[0]);
  left.step();
  EXPECT_EQ(left.integer(0), 0);
  // The other user's runs and notes must come through the account's deletion unchanged.
  expect_pages_match_offset(db, users[1]);
}

TEST(Storage, AnIdFreedAtTheStartOfAFullLastRunIsGivenOutAgain) {
  // Two full runs (1..1000, 1001..2000); every note of the second deleted, so
  // the table's next id is the second run's first one.
  kelvora::testing::TempDir dir;
  store::sqlite::Connection db((std::filesystem::path(dir.path()) / "kelvora.sqlite3").string());
  store::sqlite::migrate(db);
  const std::int64_t user = add_user(db, 1);
  auto add_notes = [&](int count) {
    store::sqlite::Transaction tx(db);
    for (int i = 0; i < count; ++i)
      store::sqlite::insert_transcript(db, user, "not", "web", std::nullopt, "2025-01-01T00:00:00Z");
    tx.commit();
  };
  add_notes(2000);
  // Leaves 1000 as the highest id, so the next insert gets 1001.
  db.exec("DELETE FROM transcripts WHERE id > 1000");
  ASSERT_NO_THROW(add_notes(5));
  auto newest = db.prepare("SELECT max(id) FROM transcripts");
  newest.step();
  // 1005 and not 2005 shows that the freed ids were really used again, without which the case
  // would not have been reached.
  EXPECT_EQ(newest.integer(0), 1005);
  expect_pages_match_offset(db, user);
}
