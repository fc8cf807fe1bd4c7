#include "tokens.h"

#include "clock.h"
#include "crypto.h"

namespace kelvora::auth {

namespace {

void store(db::Database& db, const std::string& secret, std::int64_t user_id, std::string_view kind,
           std::int64_t expires_at) {
  db.prepare("INSERT INTO tokens (hash, user_id, kind, expires_at) VALUES (?, ?, ?, ?)")
      .with(sha256_hex(secret), user_id, kind, expires_at)
      .run();
}

TokenPair issue_pair(db::Database& db, std::int64_t user_id, const ServiceSettings& settings) {
  std::int64_t now = unix_now();
  db.prepare("DELETE FROM tokens WHERE expires_at <= ?").with(now).run();
  TokenPair pair{random_secret(), random_secret(), settings.access_token_ttl};
  store(db, pair.access_token, user_id, "access", now + settings.access_token_ttl);
  store(db, pair.refresh_token, user_id, "refresh", now + settings.refresh_token_ttl);
  return pair;
}

// Deletes the one secret that `spend_sql` finds (columns: user, expiry, and
// whether it may be used here) and, when it was usable, issues a new pair.
std::optional<TokenPair> spend_for_pair(db::Database& db, const char* spend_sql, const std::string& hash,
                                        std::string_view argument, const ServiceSettings& settings) {
  db::Transaction tx(db);
  auto spent = db.prepare(spend_sql);
  spent.with(hash, argument);
  if (!spent.step()) return std::nullopt;
  std::int64_t user_id = spent.integer(0);
  bool usable = spent.integer(1) > unix_now() && spent.integer(2) != 0;
  spent.run();
  std::optional<TokenPair> pair;
  if (usable) pair = issue_pair(db, user_id, settings);
  tx.commit();
  return pair;
}

}  // namespace

std::string issue_ticket(db::Database& db, std::int64_t user_id, std::string_view provider,
                         const ServiceSettings& settings) {
  std::int64_t now = unix_now();
  std::string ticket = random_secret();
  db::Transaction tx(db);
  db.prepare("DELETE FROM tickets WHERE expires_at <= ?").with(now).run();
  db.prepare("INSERT INTO tickets (hash, user_id, provider, expires_at) VALUES (?, ?, ?, ?)")
      .with(sha256_hex(ticket), user_id, provider, now + settings.ticket_ttl)
      .run();
  tx.commit();
  return ticket;
}

std::optional<TokenPair> exchange_ticket(db::Database& db, std::string_view provider, std::string_view ticket,
                                         const ServiceSettings& settings) {
  // Deleting first makes the ticket single-use even under concurrent exchanges;
  // a wrong or late use spends it too.
  return spend_for_pair(db, "DELETE FROM tickets WHERE hash = ? RETURNING user_id, expires_at, provider = ?",
                        sha256_hex(ticket), provider, settings);
}

std::optional<TokenPair> rotate(db::Database& db, std::string_view refresh_token, const ServiceSettings& settings) {
  return spend_for_pair(db, "DELETE FROM tokens WHERE hash = ? AND kind = ? RETURNING user_id, expires_at, 1",
                        sha256_hex(refresh_token), "refresh", settings);
}

std::optional<std::int64_t> authenticate(db::Database& db, std::string_view access_token) {
  if (access_token.empty()) return std::nullopt;
  auto found = db.prepare("SELECT user_id FROM tokens WHERE hash = ? AND kind = 'access' AND expires_at > ?");
  found.with(sha256_hex(access_token), unix_now());
  if (!found.step()) return std::nullopt;
  return found.integer(0);
}

}  // namespace kelvora::auth
