// Notes filed straight into a stopped server's database, for the tests and
// benchmarks that need more of them than posting through the API would make
// in their time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The texts as notes of the user (waiting for a category), in that order.
void file_texts(const TestDatabase& database, std::int64_t user_id, const std::vector<std::string>& texts);
// The same in the SQLite database of a folder.
void file_texts(const std::string& data_dir, std::int64_t user_id, const std::vector<std::string>& texts);
// A new SQLite database in the folder, migrated, whose one user (the e-mail
// given) has the texts as notes; the user's id.
std::int64_t file_user_with_texts(const std::string& data_dir, const std::string& email,
                                  const std::vector<std::string>& texts);

}  // namespace kelvora::testing
