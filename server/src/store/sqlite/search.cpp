#include "search.h"

#include <algorithm>

#include <kelvora/server/text/turkish.h>

namespace kelvora::store::sqlite {

namespace {

constexpr std::size_t kTrigramLength = 3;
// Reading a match through the index costs about as much as scanning 25 texts
// (measured on 10,000 notes of 25 words): past that share of the user's notes
// the scan is the cheaper road, and the search switches to it.
constexpr std::int64_t kScanCostRatio = 25;
constexpr std::int64_t kLeastIndexMatches = 64;

std::int64_t note_count(Connection& db, std::int64_t user_id) {
  auto row = db.prepare("SELECT transcript_count FROM users WHERE id = ?");
  row.with(user_id);
  return row.step() ? row.integer(0) : 0;
}

std::vector<std::int64_t> ids(Statement& rows) {
  std::vector<std::int64_t> found;
  while (rows.step()) found.push_back(rows.integer(0));
  return found;
}

}  // namespace

std::optional<std::string> trigram_phrase(std::string_view folded) {
  // NULs are indexed as U+FFFF (see trigram_text), so neither is asked of the index.
  if (folded.find('\0') != std::string_view::npos || folded.find("\xef\xbf\xbf") != std::string_view::npos ||
      !text::valid_utf8(folded)) {
    return std::nullopt;
  }
  std::size_t characters = 0;
  for (unsigned char c : folded) characters += (c & 0xc0) != 0x80;
  if (characters < kTrigramLength) return std::nullopt;
  // Inside a quoted phrase only the quote itself is special; doubling it keeps it literal.
  std::string phrase = "\"";
  for (char c : folded) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  phrase += '"';
  return phrase;
}

std::vector<std::int64_t> matching_transcripts(Connection& db, std::int64_t user_id, std::string_view folded) {
  auto phrase = trigram_phrase(folded);
  if (!phrase) return scan_transcripts(db, user_id, folded);
  auto rows = db.prepare(
      "SELECT s.transcript_id FROM transcript_trigrams f"
      " JOIN transcript_search s ON s.user_id = ? AND s.transcript_id = f.rowid"
      " WHERE transcript_trigrams MATCH ? ORDER BY f.rowid DESC");
  rows.with(user_id, *phrase);
  const auto most = static_cast<std::size_t>(std::max(kLeastIndexMatches, note_count(db, user_id) / kScanCostRatio));
  std::vector<std::int64_t> found;
  while (rows.step()) {
    if (found.size() == most) return scan_transcripts(db, user_id, folded);
    found.push_back(rows.integer(0));
  }
  return found;
}

std::vector<std::int64_t> scan_transcripts(Connection& db, std::int64_t user_id, std::string_view folded) {
  auto rows = db.prepare(
      "SELECT transcript_id FROM transcript_search WHERE user_id = ? AND contains_bytes(folded_text, ?)"
      " ORDER BY transcript_id DESC");
  rows.with(user_id, folded);
  return ids(rows);
}

}  // namespace kelvora::store::sqlite
