/*
 * Issues and checks the service's sign-in secrets, which the database holds as SHA-256 hashes. A
 * ticket is exchanged once for an access and refresh pair, and rotate trades a refresh token for a
 * new pair. Pairs descending from one exchange share a family, which lets a replayed refresh token
 * revoke them together. Exchange and rotation each run in one transaction, so spending the old
 * secret and storing the new ones succeed or fail together.
 */
#include "tokens.h"

#include "clock.h"
#include "crypto.h"

namespace kelvora::auth {

namespace {

void store(db::Database& db, const std::string& secret, std::int64_t user_id, std::string_view kind,
           std::int64_t expires_at, const std::string& family) {
  db.prepare("INSERT INTO tokens (hash, user_id, kind, expires_at, family) VALUES (?, ?, ?, ?, ?)")
      .with(sha256_hex(secret), user_id, kind, expires_at, family)
      .run();
}

TokenPair issue_pair(db::Database& db, std::int64_t user_id, const std::string& family,
                     const ServiceSettings& settings) {
  std::int64_t now = unix_now();
  // Expired rows are purged whenever a pair is issued, inside the caller's transaction.
  db.prepare("DELETE FROM tokens WHERE expires_at <= ?").with(now).run();
  db.prepare("DELETE FROM spent_refresh_tokens WHERE expires_at <= ?").with(now).run();
  TokenPair pair{random_secret(), random_secret(), settings.access_token_ttl};
  store(db, pair.access_token, user_id, "access", now + settings.access_token_ttl, family);
  store(db, pair.refresh_token, user_id, "refresh", now + settings.refresh_token_ttl, family);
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
  db::Transaction tx(db);
  auto spent = db.prepare("DELETE FROM tickets WHERE hash = ? RETURNING user_id, expires_at, provider = ?");
  // Parameters follow their place in the SQL: the hash for WHERE, then the provider compared in
  // RETURNING.
  spent.with(sha256_hex(ticket), provider);
  if (!spent.step()) return std::nullopt;
  std::int64_t user_id = spent.integer(0);
  bool usable = spent.integer(1) > unix_now() && spent.integer(2) != 0;
  // The columns are read before this call because they belong to the current row; the DELETE has
  // to finish before the commit.
  spent.run();
  std::optional<TokenPair> pair;
  // Each sign-in starts a family of its own.
  if (usable) pair = issue_pair(db, user_id, random_secret(), settings);
  // Commits even without a pair, or the rollback would bring the spent ticket back.
  tx.commit();
  return pair;
}

std::optional<TokenPair> rotate(db::Database& db, std::string_view refresh_token, const ServiceSettings& settings) {
  const std::string hash = sha256_hex(refresh_token);
  db::Transaction tx(db);
  auto spent =
      db.prepare("DELETE FROM tokens WHERE hash = ? AND kind = 'refresh' RETURNING user_id, expires_at, family");
  spent.with(hash);
  // Write transactions take turns, so of two rotations with the same token the second finds no row
  // here and is treated as a replay.
  if (!spent.step()) {
    // A rotated token presented again: every token of its family goes.
    auto reused = db.prepare("SELECT family FROM spent_refresh_tokens WHERE hash = ?");
    reused.with(hash);
    if (reused.step()) {
      // Filters by family alone, so access tokens go along with the refresh token. The commit must
      // come before the return, or the destructor would undo the revocation.
      db.prepare("DELETE FROM tokens WHERE family = ?").with(reused.text(0)).run();
      tx.commit();
    }
    return std::nullopt;
  }
  std::int64_t user_id = spent.integer(0);
  std::int64_t expires_at = spent.integer(1);
  // A token from before families had none: its successors start one.
  std::string family = spent.is_null(2) ? random_secret() : spent.text(2);
  spent.run();
  std::optional<TokenPair> pair;
  // An expired token is still deleted by the commit below, but gets no successor and no spent
  // record.
  if (expires_at > unix_now()) {
    db.prepare("INSERT INTO spent_refresh_tokens (hash, family, expires_at) VALUES (?, ?, ?)")
        .with(hash, family, expires_at)
        .run();
    pair = issue_pair(db, user_id, family, settings);
  }
  tx.commit();
  return pair;
}

std::optional<std::int64_t> authenticate(db::Database& db, std::string_view access_token) {
  if (access_token.empty()) return std::nullopt;
  // The kind test keeps a refresh token from working as an access token. Expiry is tested here
  // because expired rows stay until the next pair is issued.
  auto found = db.prepare("SELECT user_id FROM tokens WHERE hash = ? AND kind = 'access' AND expires_at > ?");
  found.with(sha256_hex(access_token), unix_now());
  if (!found.step()) return std::nullopt;
  return found.integer(0);
}

}  // namespace kelvora::auth
