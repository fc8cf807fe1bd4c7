// Users, tickets and tokens in PostgreSQL. Only SHA-256 hashes of the
// secrets are kept, so a copy of the database signs no one in.
#include <kelvora/server/clock.h>

#include "crypto.h"
#include "statements.h"
#include "schema.h"
#include "database.h"

namespace kelvora::store {

namespace {

using pg::Bytes;

void store_token(pg::Connection& conn, const std::string& secret, std::int64_t user_id, std::string_view kind,
                 std::int64_t expires_at, const std::string& family) {
  conn.query("INSERT INTO tokens (hash, user_id, kind, expires_at, family) VALUES ($1, $2, $3, $4, $5)",
             sha256_hex(secret), user_id, kind, expires_at, family);
}

TokenPair issue_pair(pg::Connection& conn, std::int64_t user_id, const std::string& family,
                     const ServiceSettings& settings) {
  std::int64_t now = unix_now();
  conn.query("DELETE FROM tokens WHERE expires_at <= $1", now);
  conn.query("DELETE FROM spent_refresh_tokens WHERE expires_at <= $1", now);
  TokenPair pair{random_secret(), random_secret(), settings.access_token_ttl};
  store_token(conn, pair.access_token, user_id, "access", now + settings.access_token_ttl, family);
  store_token(conn, pair.refresh_token, user_id, "refresh", now + settings.refresh_token_ttl, family);
  return pair;
}

// Takes the user's row lock first, as every other write of the user does,
// so two writes never wait for each other's rows the other way round.
bool lock_user(pg::Connection& conn, std::int64_t user_id) {
  return conn.query("SELECT 1 FROM users WHERE id = $1 FOR UPDATE", user_id).rows() == 1;
}

}  // namespace

PostgresStore::PostgresStore(std::string conninfo) : pool_(std::move(conninfo)) {
  auto conn = pool_.acquire();
  auto encoding = conn->query("SELECT current_setting('server_encoding')");
  // The search compares UTF-8 texts character by character through LIKE,
  // which matches them byte for byte only in a UTF-8 database.
  if (encoding.text(0, 0) != "UTF8") {
    throw pg::Error("the database's encoding is " + encoding.text(0, 0) + "; the service needs UTF8");
  }
  pg::migrate(*conn);
}

std::optional<std::int64_t> PostgresStore::authenticate(std::string_view access_token) {
  return pool_.read([&](pg::Connection& conn) { return postgres::authenticated_user(conn, access_token); });
}

std::int64_t PostgresStore::sign_in(const SignInForm& form, std::string_view provider) {
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) {
    auto found = conn.query("SELECT id FROM users WHERE email = $1 FOR UPDATE", Bytes{form.email});
    std::int64_t id = 0;
    if (found.rows() > 0) {
      id = found.integer(0, 0);
      if (!form.name.empty()) conn.query("UPDATE users SET name = $1 WHERE id = $2", Bytes{form.name}, id);
      if (form.plan) conn.query("UPDATE users SET plan = $1 WHERE id = $2", *form.plan, id);
      if (form.connect_calendar) conn.query("UPDATE users SET calendar_connected = true WHERE id = $1", id);
    } else {
      std::string name = form.name.empty() ? form.email.substr(0, form.email.find('@')) : form.name;
      // Two first sign-ins with one e-mail at once: the second finds the first's row.
      auto made = conn.query(
          "INSERT INTO users (email, name, provider, plan, calendar_connected, morning_brief_time, created_at)"
          " VALUES ($1, $2, $3, $4, $5, '07:00', $6) ON CONFLICT (email) DO NOTHING RETURNING id",
          Bytes{form.email}, Bytes{name}, provider, form.plan.value_or("free"), form.connect_calendar,
          utc_stamp(unix_now()));
      if (made.rows() == 0) throw pg::Conflict("a user with this e-mail was made meanwhile");
      id = made.integer(0, 0);
    }
    tx.commit();
    return id;
  });
}

std::string PostgresStore::issue_ticket(std::int64_t user_id, std::string_view provider,
                                        const ServiceSettings& settings) {
  std::int64_t now = unix_now();
  std::string ticket = random_secret();
  pool_.write([&](pg::Connection& conn, pg::Transaction& tx) {
    conn.query("DELETE FROM tickets WHERE expires_at <= $1", now);
    conn.query("INSERT INTO tickets (hash, user_id, provider, expires_at) VALUES ($1, $2, $3, $4)", sha256_hex(ticket),
               user_id, provider, now + settings.ticket_ttl);
    tx.commit();
    return 0;
  });
  return ticket;
}

std::optional<TokenPair> PostgresStore::exchange_ticket(std::string_view provider, std::string_view ticket,
                                                        const ServiceSettings& settings) {
  const std::string hash = sha256_hex(ticket);
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> std::optional<TokenPair> {
    auto owner = conn.query("SELECT user_id FROM tickets WHERE hash = $1", hash);
    if (owner.rows() == 0 || !lock_user(conn, owner.integer(0, 0))) return std::nullopt;
    // Of concurrent exchanges only one deletes the row; the others wait for
    // it and then find nothing. A wrong or late use spends the ticket too.
    auto spent =
        conn.query("DELETE FROM tickets WHERE hash = $1 RETURNING user_id, expires_at, provider = $2", hash, provider);
    if (spent.rows() == 0) return std::nullopt;
    std::int64_t user_id = spent.integer(0, 0);
    bool usable = spent.integer(0, 1) > unix_now() && spent.integer(0, 2) != 0;
    std::optional<TokenPair> pair;
    // Each sign-in starts a family of its own.
    if (usable) pair = issue_pair(conn, user_id, random_secret(), settings);
    tx.commit();
    return pair;
  });
}

std::optional<TokenPair> PostgresStore::rotate(std::string_view refresh_token, const ServiceSettings& settings) {
  const std::string hash = sha256_hex(refresh_token);
  return pool_.write([&](pg::Connection& conn, pg::Transaction& tx) -> std::optional<TokenPair> {
    auto owner = conn.query("SELECT user_id FROM tokens WHERE hash = $1 AND kind = 'refresh'", hash);
    if (owner.rows() > 0) lock_user(conn, owner.integer(0, 0));
    auto spent = conn.query(
        "DELETE FROM tokens WHERE hash = $1 AND kind = 'refresh' RETURNING user_id, expires_at, family", hash);
    if (spent.rows() == 0) {
      // A rotated token presented again: every token of its family goes.
      auto reused = conn.query("SELECT family FROM spent_refresh_tokens WHERE hash = $1", hash);
      if (reused.rows() > 0) {
        conn.query("DELETE FROM tokens WHERE family = $1", reused.text(0, 0));
        tx.commit();
      }
      return std::nullopt;
    }
    std::int64_t user_id = spent.integer(0, 0);
    std::int64_t expires_at = spent.integer(0, 1);
    // A token from before families had none: its successors start one.
    std::string family = spent.is_null(0, 2) ? random_secret() : spent.text(0, 2);
    std::optional<TokenPair> pair;
    if (expires_at > unix_now()) {
      conn.query("INSERT INTO spent_refresh_tokens (hash, family, expires_at) VALUES ($1, $2, $3)", hash, family,
                 expires_at);
      pair = issue_pair(conn, user_id, family, settings);
    }
    tx.commit();
    return pair;
  });
}

}  // namespace kelvora::store
