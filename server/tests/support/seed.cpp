#include "seed.h"

#include <filesystem>

#include "store/sqlite/sqlite.h"
#include "text/turkish.h"
#include "store/sqlite/transcripts.h"

namespace kelvora::testing {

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
      std::string note;
      for (int word = 0; note.size() < shape.note_bytes; ++word) {
        note += word % 3 == 0 ? "ortak" + std::to_string(word % 50)
                              : "konu" + std::to_string(c) + "kelime" + std::to_string(word % 200);
        note += ' ';
      }
      std::int64_t id = insert_transcript(database, user_id, note, "web", std::nullopt, "2025-01-01T00:00:00Z");
      database.prepare("UPDATE transcripts SET category_id = ?, status = 'processed' WHERE id = ?")
          .with(category_id, id)
          .run();
    }
  }
  tx.commit();
}

}  // namespace kelvora::testing
