#include <charconv>
#include <span>
#include <variant>

#include "analysis/category.h"
#include "clock.h"
#include "idempotency.h"
#include "records.h"
#include "routes.h"
#include "search.h"
#include "text/turkish.h"
#include "transcripts.h"

namespace kelvora::http {

namespace {

constexpr std::int64_t kPageSize = 10;
constexpr std::size_t kMaxTextBytes = 50000;
constexpr std::size_t kMaxCategoryChars = 60;
constexpr std::size_t kMaxSourceBytes = 32;
// How many recent notes of a category speak for it in the suggestion.
constexpr int kNotesPerCategory = 20;

std::int64_t page_number(const httplib::Request& req) {
  const std::string text = req.get_param_value("page");
  std::int64_t page = 1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
  if (error != std::errc() || end != text.data() + text.size() || page < 1 || page > 1000000) return 1;
  return page;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xc0) != 0x80;
  return count;
}

std::optional<std::string> suggestion(db::Database& db, std::int64_t user_id, const std::string& text) {
  std::vector<analysis::CategoryProfile> profiles;
  auto rows = db.prepare(
      "SELECT c.name, (SELECT group_concat(raw_text, ' ') FROM"
      "  (SELECT raw_text FROM transcripts WHERE category_id = c.id ORDER BY id DESC LIMIT ?))"
      " FROM categories c WHERE c.user_id = ? ORDER BY c.id");
  rows.with(kNotesPerCategory, user_id);
  while (rows.step()) profiles.push_back({rows.text(0), rows.text(1)});
  return analysis::suggest_category(text, profiles);
}

json transcripts_with_ids(db::Database& db, std::int64_t user_id, std::span<const std::int64_t> ids) {
  json data = json::array();
  if (ids.empty()) return data;
  std::string placeholders(ids.size() * 2 - 1, ',');
  for (std::size_t i = 0; i < ids.size(); ++i) placeholders[i * 2] = '?';
  auto rows = db.prepare(std::string("SELECT ") + kTranscriptColumns +
                         " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id"
                         " WHERE t.user_id = ? AND t.id IN (" +
                         placeholders + ") ORDER BY t.id DESC");
  rows.bind(1, user_id);
  for (std::size_t i = 0; i < ids.size(); ++i) rows.bind(static_cast<int>(i) + 2, ids[i]);
  while (rows.step()) data.push_back(transcript_json(rows));
  return data;
}

Reply list(Call& call) {
  // A search made only of blanks filters nothing, like an empty one.
  std::string query = call.request.get_param_value("q");
  std::string needle = text::trim(query).empty() ? std::string() : text::fold(query);
  std::int64_t page = page_number(call.request);
  std::int64_t offset = (page - 1) * kPageSize;

  std::int64_t total = 0;
  json data = json::array();
  if (needle.empty()) {
    auto count = call.db.prepare("SELECT transcript_count FROM users WHERE id = ?");
    count.with(call.user_id);
    total = count.step() ? count.integer(0) : 0;
    // Only the ten rows shown are read whole.
    std::vector<std::int64_t> ids;
    if (offset < total) ids = newest_transcript_ids(call.db, call.user_id, offset, kPageSize);
    data = transcripts_with_ids(call.db, call.user_id, ids);
  } else {
    // One pass over the matches gives both the count and the page.
    auto ids = search::matching_transcripts(call.db, call.user_id, needle);
    total = static_cast<std::int64_t>(ids.size());
    if (offset < total) {
      auto first = ids.begin() + offset;
      data = transcripts_with_ids(call.db, call.user_id, {first, std::min(ids.end(), first + kPageSize)});
    }
  }
  std::int64_t last_page = std::max<std::int64_t>(1, (total + kPageSize - 1) / kPageSize);
  return Reply{
      200,
      json{{"data", data},
           {"meta", {{"current_page", page}, {"last_page", last_page}, {"per_page", kPageSize}, {"total", total}}}}};
}

// A note about to be made: its checked fields and the category suggestion,
// all found before the write lock is taken.
struct NoteDraft {
  std::string text;
  std::string source;
  std::optional<std::string> suggested;
};

std::variant<NoteDraft, Reply> draft_note(Call& call) {
  auto raw_text = string_field(call.body, "raw_text");
  if (!raw_text || text::trim(*raw_text).empty()) return invalid("raw_text", "Not metni boş olamaz.");
  if (raw_text->size() > kMaxTextBytes) return invalid("raw_text", "Not metni çok uzun.");
  std::string source = "web";
  if (call.body.contains("source")) {
    auto given = string_field(call.body, "source");
    if (!given || given->empty() || given->size() > kMaxSourceBytes) return invalid("source", "Kaynak geçersiz.");
    source = *given;
  }
  std::string text = text::trim(*raw_text);
  // The suggestion reads up to 20 notes of every category: the write lock is
  // taken only after it (the route is registered with Writes::kAfterReads).
  auto suggested = suggestion(call.db, call.user_id, text);
  return NoteDraft{std::move(text), std::move(source), std::move(suggested)};
}

// A post with an Idempotency-Key that was seen before gets the answer of the
// first, whatever its own text, and makes no second note. The key is looked
// up again inside the transaction that makes the note and keeps its answer,
// so concurrent repeats wait for the first and then get that answer.
Reply create(Call& call) {
  IdempotencyKey key = idempotency_key(call.request);
  if (auto* refused = std::get_if<Reply>(&key)) return *refused;
  const auto* given = std::get_if<std::string>(&key);
  if (given) {
    if (auto first = remembered_answer(call.db, call.user_id, *given)) return *first;
  }
  auto draft = draft_note(call);
  // Refusals are not kept: the same key with a mended request may still succeed.
  if (auto* refused = std::get_if<Reply>(&draft)) return *refused;
  const NoteDraft& note = std::get<NoteDraft>(draft);

  db::Transaction tx(call.db);
  if (!call.still_signed_in()) return signed_out();
  if (given) {
    if (auto first = remembered_answer(call.db, call.user_id, *given)) return *first;
  }
  std::int64_t id =
      insert_transcript(call.db, call.user_id, note.text, note.source, note.suggested, utc_stamp(unix_now()));
  auto detail = transcript_detail(call.db, call.user_id, id);
  Reply answer{201, json{{"transcript", *detail},
                         {"suggested_category", note.suggested ? json(*note.suggested) : json(nullptr)}}};
  if (given) remember_answer(call.db, call.user_id, *given, answer);
  tx.commit();
  return answer;
}

Reply confirm_category(Call& call, Worker& worker) {
  auto id = call.path_id();
  auto name = string_field(call.body, "category_name");
  std::string trimmed = name ? text::trim(*name) : std::string();
  if (trimmed.empty()) return invalid("category_name", "Kategori adı boş olamaz.");
  if (char_count(trimmed) > kMaxCategoryChars)
    return invalid("category_name", "Kategori adı en fazla 60 karakter olabilir.");

  db::Transaction tx(call.db);
  auto status = call.db.prepare("SELECT status FROM transcripts WHERE id = ? AND user_id = ?");
  status.with(id.value_or(0), call.user_id);
  if (!id || !status.step()) return failure(404, "Not bulunamadı.");
  std::string current = status.text(0);
  if (current == "processing" || current == "processed") {
    return failure(409, "Bu notun kategorisi zaten onaylandı.");
  }
  call.db
      .prepare(
          "INSERT INTO categories (user_id, name, folded_name) VALUES (?, ?, ?)"
          " ON CONFLICT (user_id, folded_name) DO NOTHING")
      .with(call.user_id, trimmed, text::fold(trimmed))
      .run();
  auto category = call.db.prepare("SELECT id FROM categories WHERE user_id = ? AND folded_name = ?");
  category.with(call.user_id, text::fold(trimmed));
  category.step();
  call.db.prepare("UPDATE transcripts SET category_id = ?, status = 'processing', updated_at = ? WHERE id = ?")
      .with(category.integer(0), utc_stamp(unix_now()), *id)
      .run();
  tx.commit();
  worker.enqueue(*id);
  return Reply{200, json{{"transcript", *transcript_detail(call.db, call.user_id, *id)}}};
}

}  // namespace

void add_transcript_routes(Api& api, Worker& worker) {
  api.get("/transcripts", list);
  api.post("/transcripts", create, Access::kSignedIn, Writes::kAfterReads);
  api.post(R"(/transcripts/(\d+)/confirm-category)", [&worker](Call& call) { return confirm_category(call, worker); });
  api.get(R"(/transcripts/(\d+))", [](Call& call) {
    auto id = call.path_id();
    auto detail = id ? transcript_detail(call.db, call.user_id, *id) : std::nullopt;
    if (!detail) return failure(404, "Not bulunamadı.");
    return Reply{200, *detail};
  });
  api.del(R"(/transcripts/(\d+))", [](Call& call) {
    auto id = call.path_id();
    if (id) call.db.prepare("DELETE FROM transcripts WHERE id = ? AND user_id = ?").with(*id, call.user_id).run();
    if (!id || call.db.changes() == 0) return failure(404, "Not bulunamadı.");
    return Reply{200, json{{"message", "Not silindi."}}};
  });
}

}  // namespace kelvora::http
