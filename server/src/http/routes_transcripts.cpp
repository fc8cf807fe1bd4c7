#include <charconv>
#include <variant>

#include <kelvora/server/clock.h>
#include <kelvora/server/text/turkish.h>

#include "analysis/category.h"
#include "idempotency.h"
#include "records.h"
#include "routes.h"

namespace kelvora::http {

namespace {

constexpr std::int64_t kPageSize = 10;
constexpr std::size_t kMaxTextBytes = 50000;
constexpr std::size_t kMaxCategoryChars = 60;
constexpr std::size_t kMaxSourceBytes = 32;
// How many recent notes of a category speak for it in the suggestion.
constexpr int kNotesPerCategory = 20;

std::int64_t page_number(const Request& req) {
  const std::string text = req.param("page");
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

Reply list(Call& call) {
  // A search made only of blanks filters nothing, like an empty one.
  std::string query = call.request.param("q");
  std::string needle = text::trim(query).empty() ? std::string() : text::fold(query);
  std::int64_t page = page_number(call.request);
  std::int64_t offset = (page - 1) * kPageSize;

  store::TranscriptPage found = call.store.transcripts(call.user_id, needle, offset, kPageSize);
  const std::int64_t total = found.total;
  json data = array_of(found.rows, transcript_json);
  std::int64_t last_page = std::max<std::int64_t>(1, (total + kPageSize - 1) / kPageSize);
  return Reply{
      200,
      json{{"data", data},
           {"meta", {{"current_page", page}, {"last_page", last_page}, {"per_page", kPageSize}, {"total", total}}}}};
}

// A note about to be made: its checked fields and the category suggestion,
// all found before the store's write transaction.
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
  // The suggestion reads up to 20 notes of every category, outside the write.
  auto suggested = analysis::suggest_category(text, call.store.category_profiles(call.user_id, kNotesPerCategory));
  return NoteDraft{std::move(text), std::move(source), std::move(suggested)};
}

std::optional<Reply> stored_reply(const store::StoredAnswer& answer) {
  json body = json::parse(answer.body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return Reply{answer.status, std::move(body)};
}

// A post with an Idempotency-Key that was seen before gets the answer of the
// first, whatever its own text, and makes no second note. The store looks the
// key up again in the transaction that makes the note and keeps its answer,
// so concurrent repeats wait for the first and then get that answer.
Reply create(Call& call) {
  IdempotencyKey key = idempotency_key(call.request);
  if (auto* refused_key = std::get_if<Reply>(&key)) return *refused_key;
  std::optional<store::Store::Keyed> keyed;
  if (const auto* given = std::get_if<std::string>(&key)) {
    const std::int64_t now = unix_now();
    keyed = store::Store::Keyed{*given, now, now - kIdempotencyKeySeconds};
    if (auto first = call.store.remembered_answer(call.user_id, *given, keyed->since)) {
      if (auto reply = stored_reply(*first)) return *reply;
    }
  }
  auto draft = draft_note(call);
  // Refusals are not kept: the same key with a mended request may still succeed.
  if (auto* refused_draft = std::get_if<Reply>(&draft)) return *refused_draft;
  const NoteDraft& note = std::get<NoteDraft>(draft);

  auto made = call.store.create_transcript(
      call.session(), {note.text, note.source, note.suggested, utc_stamp(unix_now())}, keyed,
      [&note](const store::TranscriptDetail& detail) {
        json body{{"transcript", transcript_detail_json(detail)},
                  {"suggested_category", note.suggested ? json(*note.suggested) : json(nullptr)}};
        return store::StoredAnswer{201, body.dump()};
      });
  if (auto* refusal = std::get_if<store::Refusal>(&made)) return refused(*refusal, "Not bulunamadı.");
  const auto& answer = std::get<store::StoredAnswer>(made);
  return Reply{answer.status, json::parse(answer.body)};
}

Reply confirm_category(Call& call, Worker& worker) {
  auto id = call.path_id();
  auto name = string_field(call.body, "category_name");
  std::string trimmed = name ? text::trim(*name) : std::string();
  if (trimmed.empty()) return invalid("category_name", "Kategori adı boş olamaz.");
  if (char_count(trimmed) > kMaxCategoryChars)
    return invalid("category_name", "Kategori adı en fazla 60 karakter olabilir.");

  if (!id) return failure(404, "Not bulunamadı.");
  auto confirmed = call.store.confirm_category(call.session(), *id, trimmed, utc_stamp(unix_now()));
  if (auto* refusal = std::get_if<store::Refusal>(&confirmed)) {
    return refused(*refusal, "Not bulunamadı.", "Bu notun kategorisi zaten onaylandı.");
  }
  worker.wake();
  return Reply{200, json{{"transcript", transcript_detail_json(std::get<store::TranscriptDetail>(confirmed))}}};
}

}  // namespace

void add_transcript_routes(Api& api, Worker& worker) {
  api.get("/transcripts", list);
  api.post("/transcripts", create);
  api.post(R"(/transcripts/(\d+)/confirm-category)", [&worker](Call& call) { return confirm_category(call, worker); });
  api.get(R"(/transcripts/(\d+))", [](Call& call) {
    auto id = call.path_id();
    auto detail = id ? call.store.transcript(call.user_id, *id) : std::nullopt;
    if (!detail) return failure(404, "Not bulunamadı.");
    return Reply{200, transcript_detail_json(*detail)};
  });
  api.del(R"(/transcripts/(\d+))", [](Call& call) {
    auto id = call.path_id();
    if (!id) return failure(404, "Not bulunamadı.");
    auto deleted = call.store.delete_transcript(call.session(), *id);
    if (auto* refusal = std::get_if<store::Refusal>(&deleted)) return refused(*refusal, "Not bulunamadı.");
    return Reply{200, json{{"message", "Not silindi."}}};
  });
}

}  // namespace kelvora::http
