// Note search on the two stores side by side, through the store interface:
// the same notes, then for every query the same matches, newest first, with
// the same total and the same pages, NULs, bytes that are not UTF-8, LIKE's
// own characters and all.
#include <gtest/gtest.h>

#include <random>

#include <kelvora/server/testing/test_database.h>
#include <kelvora/server/text/turkish.h>

#include "settings.h"
#include "store/postgres/database.h"
#include "store/sqlite/database.h"
#include "store/store.h"

namespace kelvora::testing {
namespace {

// A signed-in user of the store.
store::Session sign_in(store::Store& s, const std::string& email) {
  // Goes the way of a real sign-in through the store interface: the account gives an id, a ticket
  // is issued for that id, and exchanging the ticket yields the access token. Nothing here depends
  // on the database behind the store, so one helper serves both.
  ServiceSettings settings;
  std::int64_t id = s.sign_in({email, "", std::nullopt, false}, "google");
  auto pair = s.exchange_ticket("google", s.issue_ticket(id, "google", settings), settings);
  return {id, pair->access_token};
}

// Keeps the order of the page, so comparing two results also compares their sorting.
std::vector<std::int64_t> ids(const store::TranscriptPage& page) {
  std::vector<std::int64_t> found;
  for (const auto& row : page.rows) found.push_back(row.id);
  return found;
}

TEST(StoreSearch, BothStoresFindTheSameNotes) {
  // The skip returns from the test before any database is set up.
  if (!on_postgres()) GTEST_SKIP() << "compares SQLite with PostgreSQL";
  // Declared ahead of the stores, so it is destroyed after them and its folder and database
  // outlive their connections.
  TestDatabase data;
  store::Store sqlite(store::sqlite::open_database(data.path() + "/kelvora.sqlite3"));
  store::Store postgres(store::postgres::open_database(data.url()));
  // Index 0 is SQLite and 1 is PostgreSQL, and sessions uses the same order.
  store::Store* stores[] = {&sqlite, &postgres};

  const std::vector<std::string> words = {"İstanbul",
                                          "ISPARTA",
                                          "ılık",
                                          "Ilık",
                                          "IĞDIR",
                                          "100%",
                                          "a_b",
                                          "%_%",
                                          "\"alıntı\"",
                                          "o'nu",
                                          "\\yol",
                                          "ŞÇÖÜĞ",
                                          "x",
                                          "ab",
                                          "I",
                                          "İ",
                                          "Çay",
                                          "NOT",
                                          "toplantı",
                                          "kâğıt",
                                          "emoji😀",
                                          std::string("nul\0byte", 8),
                                          "\xef\xbf\xbf",
                                          "Ĳssel",
                                          "ŸES"};
  std::vector<store::Session> sessions[2];
  for (int s = 0; s < 2; ++s) {
    // Both stores get the same two emails in the same order, but each issues its own tokens, so a
    // session is valid just for the store at its index.
    for (const char* email : {"a@kelvora.test", "b@kelvora.test"}) sessions[s].push_back(sign_in(*stores[s], email));
  }
  std::mt19937 random(11);
  std::vector<std::int64_t> made;
  for (int i = 0; i < 600; ++i) {
    std::string text;
    // The text is put together once, before the loop over the stores, so both receive identical
    // bytes in the same order.
    for (int w = 0; w < 6; ++w) text += words[random() % words.size()] + (random() % 4 ? " " : "");
    for (int s = 0; s < 2; ++s) {
      auto answer =
          stores[s]->create_transcript(sessions[s][i % 2], {text, "web", std::nullopt, "2025-01-01T00:00:00Z"},
                                       std::nullopt, [](const store::TranscriptDetail& d) {
                                         // The body carries the new note's id as text, which is
                                         // how the test learns it.
                                         return store::StoredAnswer{201, std::to_string(d.transcript.id)};
                                       });
      ASSERT_TRUE(std::holds_alternative<store::StoredAnswer>(answer));
      // Only SQLite's ids are kept, and they are used on both stores. This relies on the two
      // numbering their notes alike, as do the comparisons of ids below.
      if (s == 0) made.push_back(std::stoll(std::get<store::StoredAnswer>(answer).body));
    }
  }
  // Deleted notes are found on neither.
  for (std::size_t i = 0; i < made.size(); i += 7) {
    // A note's owner follows from its position, i % 2. Steps of seven hit even and odd positions
    // in turn, so each user loses 43 of 300 notes and keeps 257.
    for (int s = 0; s < 2; ++s) stores[s]->delete_transcript(sessions[s][i % 2], made[i]);
  }

  // "\x80", "\xc4" and "\xff" are not valid UTF-8 on their own, though the first two do occur
  // inside longer characters: 0xC4 is the first byte of ı. The test does not fix what such a query
  // finds, just that both stores agree. The lone NUL has its length given, as otherwise it would
  // be the empty query, which lists all notes.
  std::vector<std::string> queries = {"istanbul",
                                      "ISTANBUL",
                                      "ılık",
                                      "ILIK",
                                      "ığdır",
                                      "%",
                                      "_",
                                      "%_%",
                                      "a_b",
                                      "\\",
                                      "\"",
                                      "'",
                                      "şçöüğ",
                                      "i",
                                      "ı",
                                      "x",
                                      "ab",
                                      "not",
                                      "TOPLANTI",
                                      "kâğ",
                                      "😀",
                                      std::string("\0", 1),
                                      std::string("l\0b", 3),
                                      "\xef\xbf\xbf",
                                      "\x80",
                                      "\xc4",
                                      "\xff",
                                      "ĳssel",
                                      "ÿes",
                                      "yok böyle",
                                      "t "};
  for (const auto& query : queries) {
    const std::string folded = text::fold(query);
    for (int user = 0; user < 2; ++user) {
      // The first page, the one after it, and a deep one that lies past the last match for rarer
      // queries, where the totals must still agree.
      for (std::int64_t offset : {0, 10, 200}) {
        auto on_sqlite = sqlite.transcripts(sessions[0][user].user_id, folded, offset, 10);
        auto on_postgres = postgres.transcripts(sessions[1][user].user_id, folded, offset, 10);
        EXPECT_EQ(on_sqlite.total, on_postgres.total) << "'" << query << "' user " << user;
        EXPECT_EQ(ids(on_sqlite), ids(on_postgres)) << "'" << query << "' user " << user << " offset " << offset;
      }
    }
  }
  // And the list without a search.
  for (std::int64_t offset : {0, 150, 290}) {
    // With 257 notes left for this user, offset 290 lies past the end, so both pages must be empty
    // there.
    EXPECT_EQ(ids(sqlite.transcripts(sessions[0][0].user_id, "", offset, 10)),
              ids(postgres.transcripts(sessions[1][0].user_id, "", offset, 10)));
  }
}

}  // namespace
}  // namespace kelvora::testing
