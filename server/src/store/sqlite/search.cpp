#include "search.h"

#include <algorithm>

namespace kelvora::search {

namespace {

constexpr std::size_t kTrigramLength = 3;
// Reading a match through the index costs about as much as scanning 25 texts
// (measured on 10,000 notes of 25 words): past that share of the user's notes
// the scan is the cheaper road, and the search switches to it.
constexpr std::int64_t kScanCostRatio = 25;
constexpr std::int64_t kLeastIndexMatches = 64;

std::int64_t note_count(db::Database& db, std::int64_t user_id) {
  auto row = db.prepare("SELECT transcript_count FROM users WHERE id = ?");
  row.with(user_id);
  return row.step() ? row.integer(0) : 0;
}

std::vector<std::int64_t> ids(db::Statement& rows) {
  std::vector<std::int64_t> found;
  while (rows.step()) found.push_back(rows.integer(0));
  return found;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    char32_t code;
    if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2, code = byte & 0x1f;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3, code = byte & 0x0f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4, code = byte & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;  // overlong
    if ((code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> trigram_phrase(std::string_view folded) {
  // NULs are indexed as U+FFFF (see trigram_text), so neither is asked of the index.
  if (folded.find('\0') != std::string_view::npos || folded.find("\xef\xbf\xbf") != std::string_view::npos ||
      !valid_utf8(folded)) {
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

std::vector<std::int64_t> matching_transcripts(db::Database& db, std::int64_t user_id, std::string_view folded) {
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

std::vector<std::int64_t> scan_transcripts(db::Database& db, std::int64_t user_id, std::string_view folded) {
  auto rows = db.prepare(
      "SELECT transcript_id FROM transcript_search WHERE user_id = ? AND contains_bytes(folded_text, ?)"
      " ORDER BY transcript_id DESC");
  rows.with(user_id, folded);
  return ids(rows);
}

}  // namespace kelvora::search
