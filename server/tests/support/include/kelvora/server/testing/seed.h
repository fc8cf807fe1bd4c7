// Notes filed straight into a stopped server's database, for the tests and
// benchmarks that need more of them than posting through the API would make
// in their time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <kelvora/server/testing/test_database.h>

namespace kelvora::testing {

struct FiledNotes {
  int categories = 0;
  int notes_per_category = 0;
  std::size_t note_bytes = 0;
};

// Gives the user `shape.categories` categories ("Konu 0", "Konu 1", …), each
// with that many processed notes of about that size, their words drawn from
// the category's own and some shared by all.
void file_notes(const TestDatabase& database, std::int64_t user_id, const FiledNotes& shape);
// The same in the SQLite database of a folder.
void file_notes(const std::string& data_dir, std::int64_t user_id, const FiledNotes& shape);

}  // namespace kelvora::testing
