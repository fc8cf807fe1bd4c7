#include <kelvora/server/testing/seed.h>

#include <filesystem>

#include "store/postgres/pg.h"
#include "store/postgres/search_text.h"
#include "store/sqlite/sqlite.h"
#include "store/sqlite/transcripts.h"
#include <kelvora/server/text/turkish.h>

namespace kelvora::testing {

namespace {

std::string note_text(int category, std::size_t bytes) {
  std::string note;
  for (int word = 0; note.size() < bytes; ++word) {
    note += word % 3 == 0 ? "ortak" + std::to_string(word % 50)
                          : "konu" + std::to_string(category) + "kelime" + std::to_string(word % 200);
    note += ' ';
  }
  return note;
}

void file_notes_postgres(const std::string& url, std::int64_t user_id, const FiledNotes& shape) {
  pg::Connection conn(url);
  pg::Transaction tx(conn);
  for (int c = 0; c < shape.categories; ++c) {
    std::string name = "Konu " + std::to_string(c);
    auto category = conn.query("INSERT INTO categories (user_id, name, folded_name) VALUES ($1, $2, $3) RETURNING id",
                               user_id, pg::Bytes{name}, pg::Bytes{text::fold(name)});
    const std::int64_t category_id = category.integer(0, 0);
    for (int n = 0; n < shape.notes_per_category; ++n) {
      const std::string note = note_text(c, shape.note_bytes);
      const std::string folded = text::fold(note);
      conn.query(
          "INSERT INTO transcripts (user_id, raw_text, source, status, category_id, created_at, updated_at,"
          " folded_text, trigram_text) VALUES ($1, $2, 'web'::bytea, 'processed', $3, $4, $4, $5, $6)",
          user_id, pg::Bytes{note}, category_id, "2025-01-01T00:00:00Z", pg::Bytes{folded},
          store::postgres::trigram_text(folded));
    }
  }
  conn.query("UPDATE users SET transcript_count = (SELECT count(*) FROM transcripts WHERE user_id = $1) WHERE id = $1",
             user_id);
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
  db::Database database((std::filesystem::path(data_dir) / "kelvora.sqlite3").string());
  db::Transaction tx(database);
  for (int c = 0; c < shape.categories; ++c) {
    std::string name = "Konu " + std::to_string(c);
    database.prepare("INSERT INTO categories (user_id, name, folded_name) VALUES (?, ?, ?)")
        .with(user_id, name, text::fold(name))
        .run();
    std::int64_t category_id = database.last_insert_id();
    for (int n = 0; n < shape.notes_per_category; ++n) {
      std::int64_t id = insert_transcript(database, user_id, note_text(c, shape.note_bytes), "web", std::nullopt,
                                          "2025-01-01T00:00:00Z");
      database.prepare("UPDATE transcripts SET category_id = ?, status = 'processed' WHERE id = ?")
          .with(category_id, id)
          .run();
    }
  }
  tx.commit();
}

}  // namespace kelvora::testing
