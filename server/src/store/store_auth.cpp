// Users, tickets and tokens. Only SHA-256 hashes of the secrets are kept, so
// a copy of the database signs no one in.
#include <kelvora/server/clock.h>

#include "crypto.h"
#include "store.h"

namespace kelvora::store {

bool Store::signed_in(Statements& s, const Session& session) {
  return !session.access_token.empty() && s.lock_session(session.user_id, sha256_hex(session.access_token), unix_now());
}

TokenPair Store::issue_pair(Statements& s, std::int64_t user_id, const std::string& family,
                            const ServiceSettings& settings) {
  const std::int64_t now = unix_now();
  s.forget_expired_tokens(now);
  TokenPair pair{random_secret(), random_secret(), settings.access_token_ttl};
  s.insert_token(sha256_hex(pair.access_token), user_id, "access", now + settings.access_token_ttl, family);
  s.insert_token(sha256_hex(pair.refresh_token), user_id, "refresh", now + settings.refresh_token_ttl, family);
  return pair;
}

std::optional<std::int64_t> Store::authenticate(std::string_view access_token) {
  if (access_token.empty()) return std::nullopt;
  const std::string hash = sha256_hex(access_token);
  return database_->read([&](Statements& s) { return s.access_token_user(hash, unix_now()); });
}

std::int64_t Store::sign_in(const SignInForm& form, std::string_view provider) {
  return database_->write([&](Statements& s) {
    if (auto id = s.user_by_email(form.email)) {
      if (!form.name.empty()) s.rename_user(*id, form.name);
      if (form.plan) s.set_plan(*id, *form.plan);
      if (form.connect_calendar) s.connect_calendar(*id);
      return *id;
    }
    const std::string name = form.name.empty() ? form.email.substr(0, form.email.find('@')) : form.name;
    return s.insert_user(form, name, provider, utc_stamp(unix_now()));
  });
}

std::string Store::issue_ticket(std::int64_t user_id, std::string_view provider, const ServiceSettings& settings) {
  const std::int64_t now = unix_now();
  const std::string ticket = random_secret();
  database_->write([&](Statements& s) {
    s.forget_expired_tickets(now);
    s.insert_ticket(sha256_hex(ticket), user_id, provider, now + settings.ticket_ttl);
  });
  return ticket;
}

std::optional<TokenPair> Store::exchange_ticket(std::string_view provider, std::string_view ticket,
                                                const ServiceSettings& settings) {
  const std::string hash = sha256_hex(ticket);
  return database_->write([&](Statements& s) -> std::optional<TokenPair> {
    if (!s.lock_ticket_user(hash)) return std::nullopt;
    // Of concurrent exchanges only one deletes the row; the others find
    // nothing. A wrong or late use spends the ticket too.
    auto spent = s.spend_ticket(hash, provider);
    if (!spent || spent->expires_at <= unix_now() || !spent->provider_matches) return std::nullopt;
    // Each sign-in starts a family of its own.
    return issue_pair(s, spent->user_id, random_secret(), settings);
  });
}

std::optional<TokenPair> Store::rotate(std::string_view refresh_token, const ServiceSettings& settings) {
  const std::string hash = sha256_hex(refresh_token);
  return database_->write([&](Statements& s) -> std::optional<TokenPair> {
    s.lock_refresh_token_user(hash);
    auto spent = s.spend_refresh_token(hash);
    if (!spent) {
      // A rotated token presented again: every token of its family goes.
      if (auto family = s.spent_token_family(hash)) s.end_family(*family);
      return std::nullopt;
    }
    if (spent->expires_at <= unix_now()) return std::nullopt;
    // A token from before families had none: its successors start one.
    const std::string family = spent->family.value_or(random_secret());
    s.remember_spent_token(hash, family, spent->expires_at);
    return issue_pair(s, spent->user_id, family, settings);
  });
}

}  // namespace kelvora::store
