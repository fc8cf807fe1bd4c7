#include "idempotency.h"

#include <algorithm>

#include "clock.h"

namespace kelvora::http {

namespace {

constexpr std::size_t kMaxKeyBytes = 255;

bool visible_ascii(unsigned char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

IdempotencyKey idempotency_key(const httplib::Request& request) {
  if (!request.has_header("Idempotency-Key")) return NoKey{};
  const std::string key = request.get_header_value("Idempotency-Key");
  if (key.empty() || key.size() > kMaxKeyBytes || !std::all_of(key.begin(), key.end(), visible_ascii)) {
    return failure(400, "Idempotency-Key geçersiz.");
  }
  return key;
}

std::optional<Reply> remembered_answer(db::Database& db, std::int64_t user_id, const std::string& key) {
  auto row = db.prepare("SELECT status, body FROM idempotency_keys WHERE user_id = ? AND key = ? AND created_at > ?");
  row.with(user_id, key, unix_now() - kIdempotencyKeySeconds);
  if (!row.step()) return std::nullopt;
  json body = json::parse(row.text(1), nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return Reply{static_cast<int>(row.integer(0)), std::move(body)};
}

void remember_answer(db::Database& db, std::int64_t user_id, const std::string& key, const Reply& answer) {
  const std::int64_t now = unix_now();
  auto forget = db.prepare("DELETE FROM idempotency_keys WHERE user_id = ? AND created_at <= ?");
  forget.with(user_id, now - kIdempotencyKeySeconds);
  forget.step();
  auto keep = db.prepare(
      "INSERT OR REPLACE INTO idempotency_keys (user_id, key, created_at, status, body) VALUES (?, ?, ?, ?, ?)");
  keep.with(user_id, key, now, answer.status, answer.body.dump());
  keep.step();
}

}  // namespace kelvora::http
