// Turkish case folding and note search: the trigram index must find exactly
// the texts the plain byte scan finds, for any text and any search.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/sqlite/schema.h"
#include "store/sqlite/sqlite.h"
#include "store/sqlite/transcripts.h"
#include <kelvora/server/text/turkish.h>

#include "store/sqlite/search.h"

using namespace kelvora;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

store::sqlite::Connection& database() {
  static store::sqlite::Connection db = [] {
    store::sqlite::Connection created(":memory:");
    store::sqlite::migrate(created);
    created.exec(
        "INSERT INTO users (id, email, name, provider, created_at) VALUES (1, 'f@k.test', 'F', 'google', 'x')");
    return created;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input: note text, a 0xff byte, search text. Without the separator the
  // search is the note's tail.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\xff');
  std::string_view note = input.substr(0, cut);
  std::string_view query = cut == std::string_view::npos ? input.substr(input.size() / 2) : input.substr(cut + 1);

  std::string folded_note = text::fold(note);
  std::string folded_query = text::fold(query);
  // Folding keeps valid text valid, and a folded text folds to itself.
  if (text::valid_utf8(note)) check(text::valid_utf8(folded_note));
  check(text::fold(folded_note) == folded_note);
  text::words(folded_note);
  text::sentences(note);

  // Stored notes are valid UTF-8 (the JSON parser sees to that); searches may be anything.
  if (!text::valid_utf8(note)) return 0;
  store::sqlite::Connection& db = database();
  store::sqlite::Transaction tx(db);
  store::sqlite::insert_transcript(db, 1, std::string(note), "web", std::nullopt, "x");
  auto indexed = store::sqlite::matching_transcripts(db, 1, folded_query);
  auto scanned = store::sqlite::scan_transcripts(db, 1, folded_query);
  check(indexed == scanned);
  check(scanned.empty() == (folded_note.find(folded_query) == std::string::npos));
  // Rolled back: every input meets an empty table.
  return 0;
}
