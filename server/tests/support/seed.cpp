/*
 * Writes categories, notes and users straight into the database through the store's own
 * connections. The overloads that take a TestDatabase pick the database: on PostgreSQL they run
 * their own inserts, on SQLite they hand the folder to the overload that takes a path. Each batch
 * of notes goes in as one transaction that ends with kRecount, so the rows and the users' counts
 * become visible together. Except in file_user_with_texts, the tables must already exist.
 */
#include <kelvora/server/testing/seed.h>

#include <filesystem>

#include <kelvora/server/clock.h>
#include <kelvora/server/text/turkish.h>

#include "store/postgres/pg.h"
#include "store/postgres/search_text.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/sqlite.h"
#include "store/sqlite/transcripts.h"

namespace kelvora::testing {

namespace {

// The user's count of notes, which the service keeps beside its own writes.
constexpr const char* kRecount =
    "UPDATE users SET transcript_count = (SELECT count(*) FROM transcripts WHERE user_id = users.id)";

std::string database_file(const std::string& data_dir) {
  return (std::filesystem::path(data_dir) / "kelvora.sqlite3").string();
}

// Opens its own transaction, so the caller must not have one open on db. The texts share one
// timestamp; only the order of insertion tells which came first.
void file_sqlite_texts(store::sqlite::Connection& db, std::int64_t user_id, const std::vector<std::string>& texts) {
  const std::string now = utc_stamp(unix_now());
  store::sqlite::Transaction tx(db);
  for (const auto& text : texts) store::sqlite::insert_transcript(db, user_id, text, "web", std::nullopt, now);
  db.exec(kRecount);
  tx.commit();
}

std::string note_text(int category, std::size_t bytes) {
  std::string note;
  // Every third word is one shared by all categories, the rest carry the category's number. The
  // size is checked before each word, so a note may run over by part of a word, and 0 bytes gives
  // an empty note. Category 2 with 20 bytes gives "ortak0 " (7) and "konu2kelime1 " (13), then
  // stops.
  for (int word = 0; note.size() < bytes; ++word) {
    note += word % 3 == 0 ? "ortak" + std::to_string(word % 50)
                          : "konu" + std::to_string(category) + "kelime" + std::to_string(word % 200);
    note += ' ';
  }
  return note;
}

// The insert fills folded_text and trigram_text itself, the second built from the folded note and
// not the raw one. The notes get their category and the status 'processed' at once, with no update
// afterwards.
void file_notes_postgres(const std::string& url, std::int64_t user_id, const FiledNotes& shape) {
  store::postgres::Connection conn(url);
  store::postgres::Transaction tx(conn);
  for (int c = 0; c < shape.categories; ++c) {
    std::string name = "Konu " + std::to_string(c);
    auto category = conn.query("INSERT INTO categories (user_id, name, folded_name) VALUES ($1, $2, $3) RETURNING id",
                               user_id, store::postgres::Bytes{name}, store::postgres::Bytes{text::fold(name)});
    const std::int64_t category_id = category.integer(0, 0);
    for (int n = 0; n < shape.notes_per_category; ++n) {
      const std::string note = note_text(c, shape.note_bytes);
      const std::string folded = text::fold(note);
      conn.query(
          "INSERT INTO transcripts (user_id, raw_text, source, status, category_id, created_at, updated_at,"
          " folded_text, trigram_text) VALUES ($1, $2, 'web'::bytea, 'processed', $3, $4, $4, $5, $6)",
          user_id, store::postgres::Bytes{note}, category_id, "2025-01-01T00:00:00Z", store::postgres::Bytes{folded},
          store::postgres::trigram_text(folded));
    }
  }
  conn.exec(kRecount);
  tx.commit();
}

}  // namespace

void file_notes(const TestDatabase& database, std::int64_t user_id, const FiledNotes& shape) {
  if (database.postgres())
    file_notes_postgres(database.url(), user_id, shape);
  else
    file_notes(database.path(), user_id, shape);
}

void file_notes(const std::string& data_dir, std::int64_t user_id, const FiledNotes& shape) {
  // As the server left it, not migrated: an older server then reads it too.
  store::sqlite::Connection database(database_file(data_dir));
  store::sqlite::Transaction tx(database);
  for (int c = 0; c < shape.categories; ++c) {
    std::string name = "Konu " + std::to_string(c);
    database.prepare("INSERT INTO categories (user_id, name, folded_name) VALUES (?, ?, ?)")
        .with(user_id, name, text::fold(name))
        .run();
    // Read before the notes go in: each insert on this connection moves the last id on, and the
    // notes would then point to a wrong category.
    std::int64_t category_id = database.last_insert_id();
    for (int n = 0; n < shape.notes_per_category; ++n) {
      // The note goes in without a category, as the service's own insert does it; the update below
      // then files it and marks it processed.
      std::int64_t id = store::sqlite::insert_transcript(database, user_id, note_text(c, shape.note_bytes), "web",
                                                         std::nullopt, "2025-01-01T00:00:00Z");
      database.prepare("UPDATE transcripts SET category_id = ?, status = 'processed' WHERE id = ?")
          .with(category_id, id)
          .run();
    }
  }
  // Counts from the table instead of adding to the old figure, so notes the user had before are
  // included. It must follow the inserts and come before the commit.
  database.exec(kRecount);
  tx.commit();
}

void file_texts(const std::string& data_dir, std::int64_t user_id, const std::vector<std::string>& texts) {
  store::sqlite::Connection db(database_file(data_dir));
  file_sqlite_texts(db, user_id, texts);
}

// The PostgreSQL branch leaves category_id out and sets 'pending_category', so the notes wait for
// a category. created_at and updated_at both take $3, the one stamp made before the loop.
void file_texts(const TestDatabase& database, std::int64_t user_id, const std::vector<std::string>& texts) {
  if (!database.postgres()) return file_texts(database.path(), user_id, texts);
  const std::string now = utc_stamp(unix_now());
  store::postgres::Connection conn(database.url());
  store::postgres::Transaction tx(conn);
  for (const auto& text : texts) {
    const std::string folded = text::fold(text);
    conn.query(
        "INSERT INTO transcripts (user_id, raw_text, source, status, created_at, updated_at, folded_text,"
        " trigram_text) VALUES ($1, $2, 'web'::bytea, 'pending_category', $3, $3, $4, $5)",
        user_id, store::postgres::Bytes{text}, now, store::postgres::Bytes{folded},
        store::postgres::trigram_text(folded));
  }
  conn.exec(kRecount);
  tx.commit();
  // The planner's figures for the new rows.
  conn.exec("ANALYZE transcripts");
}

std::int64_t file_user_with_texts(const std::string& data_dir, const std::string& email,
                                  const std::vector<std::string>& texts) {
  store::sqlite::Connection db(database_file(data_dir));
  // The user's insert needs the tables, so the migration comes first.
  store::sqlite::migrate(db);
  db.prepare("INSERT INTO users (email, name, provider, created_at) VALUES (?, 'Bench', 'google', ?)")
      .with(email, utc_stamp(unix_now()))
      .run();
  // Must be taken before the texts are inserted, as their rows would replace the last id.
  const std::int64_t user_id = db.last_insert_id();
  file_sqlite_texts(db, user_id, texts);
  return user_id;
}

}  // namespace kelvora::testing
