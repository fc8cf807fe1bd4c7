// Users, tickets and tokens in SQLite. Only SHA-256 hashes of the secrets are
// kept, so a copy of the database signs no one in.
#include <kelvora/server/clock.h>

#include "crypto.h"
#include "sqlite/statements.h"
#include "sqlite/database.h"

namespace kelvora::store {

namespace {

void store_token(db::Database& db, const std::string& secret, std::int64_t user_id, std::string_view kind,
                 std::int64_t expires_at, const std::string& family) {
  db.prepare("INSERT INTO tokens (hash, user_id, kind, expires_at, family) VALUES (?, ?, ?, ?, ?)")
      .with(sha256_hex(secret), user_id, kind, expires_at, family)
      .run();
}

TokenPair issue_pair(db::Database& db, std::int64_t user_id, const std::string& family,
                     const ServiceSettings& settings) {
  std::int64_t now = unix_now();
  db.prepare("DELETE FROM tokens WHERE expires_at <= ?").with(now).run();
  db.prepare("DELETE FROM spent_refresh_tokens WHERE expires_at <= ?").with(now).run();
  TokenPair pair{random_secret(), random_secret(), settings.access_token_ttl};
  store_token(db, pair.access_token, user_id, "access", now + settings.access_token_ttl, family);
  store_token(db, pair.refresh_token, user_id, "refresh", now + settings.refresh_token_ttl, family);
  return pair;
}

}  // namespace

std::optional<std::int64_t> SqliteStore::authenticate(std::string_view access_token) {
  auto db = pool_.acquire();
  return sqlite::authenticated_user(*db, access_token);
}

std::int64_t SqliteStore::sign_in(const SignInForm& form, std::string_view provider) {
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  auto found = db->prepare("SELECT id FROM users WHERE email = ?");
  found.with(form.email);
  std::int64_t id = 0;
  if (found.step()) {
    id = found.integer(0);
    if (!form.name.empty()) db->prepare("UPDATE users SET name = ? WHERE id = ?").with(form.name, id).run();
    if (form.plan) db->prepare("UPDATE users SET plan = ? WHERE id = ?").with(*form.plan, id).run();
    if (form.connect_calendar) db->prepare("UPDATE users SET calendar_connected = 1 WHERE id = ?").with(id).run();
  } else {
    std::string name = form.name.empty() ? form.email.substr(0, form.email.find('@')) : form.name;
    db->prepare(
          "INSERT INTO users (email, name, provider, plan, calendar_connected, morning_brief_time, created_at)"
          " VALUES (?, ?, ?, ?, ?, '07:00', ?)")
        .with(form.email, name, provider, form.plan.value_or("free"), form.connect_calendar, utc_stamp(unix_now()))
        .run();
    id = db->last_insert_id();
  }
  tx.commit();
  return id;
}

std::string SqliteStore::issue_ticket(std::int64_t user_id, std::string_view provider,
                                      const ServiceSettings& settings) {
  std::int64_t now = unix_now();
  std::string ticket = random_secret();
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  db->prepare("DELETE FROM tickets WHERE expires_at <= ?").with(now).run();
  db->prepare("INSERT INTO tickets (hash, user_id, provider, expires_at) VALUES (?, ?, ?, ?)")
      .with(sha256_hex(ticket), user_id, provider, now + settings.ticket_ttl)
      .run();
  tx.commit();
  return ticket;
}

std::optional<TokenPair> SqliteStore::exchange_ticket(std::string_view provider, std::string_view ticket,
                                                      const ServiceSettings& settings) {
  // Deleting first makes the ticket single-use even under concurrent exchanges.
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  auto spent = db->prepare("DELETE FROM tickets WHERE hash = ? RETURNING user_id, expires_at, provider = ?");
  spent.with(sha256_hex(ticket), provider);
  if (!spent.step()) return std::nullopt;
  std::int64_t user_id = spent.integer(0);
  bool usable = spent.integer(1) > unix_now() && spent.integer(2) != 0;
  spent.run();
  std::optional<TokenPair> pair;
  // Each sign-in starts a family of its own.
  if (usable) pair = issue_pair(*db, user_id, random_secret(), settings);
  tx.commit();
  return pair;
}

std::optional<TokenPair> SqliteStore::rotate(std::string_view refresh_token, const ServiceSettings& settings) {
  const std::string hash = sha256_hex(refresh_token);
  auto db = pool_.acquire();
  db::Transaction tx(*db);
  auto spent =
      db->prepare("DELETE FROM tokens WHERE hash = ? AND kind = 'refresh' RETURNING user_id, expires_at, family");
  spent.with(hash);
  if (!spent.step()) {
    // A rotated token presented again: every token of its family goes.
    auto reused = db->prepare("SELECT family FROM spent_refresh_tokens WHERE hash = ?");
    reused.with(hash);
    if (reused.step()) {
      db->prepare("DELETE FROM tokens WHERE family = ?").with(reused.text(0)).run();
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
  if (expires_at > unix_now()) {
    db->prepare("INSERT INTO spent_refresh_tokens (hash, family, expires_at) VALUES (?, ?, ?)")
        .with(hash, family, expires_at)
        .run();
    pair = issue_pair(*db, user_id, family, settings);
  }
  tx.commit();
  return pair;
}

}  // namespace kelvora::store
