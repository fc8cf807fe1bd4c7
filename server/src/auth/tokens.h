// Sign-in tickets and session tokens. Clients get random secrets; the database
// keeps only their SHA-256 hashes, so a copy of it signs no one in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings.h"
#include "sqlite.h"

namespace kelvora::auth {

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in;  // seconds the access token lives
};

// A single-use ticket for `provider`, valid for settings.ticket_ttl seconds.
std::string issue_ticket(db::Database& db, std::int64_t user_id, std::string_view provider,
                         const ServiceSettings& settings);

// Spends the ticket: a ticket works once, only for the provider it was made for
// and only before it expires.
std::optional<TokenPair> exchange_ticket(db::Database& db, std::string_view provider, std::string_view ticket,
                                         const ServiceSettings& settings);

// Replaces the refresh token by a new pair of the same family; the old refresh
// token stops working. Presenting a refresh token that was already replaced
// ends its family: every token issued from it on stops working.
std::optional<TokenPair> rotate(db::Database& db, std::string_view refresh_token, const ServiceSettings& settings);

// The user an unexpired access token belongs to.
std::optional<std::int64_t> authenticate(db::Database& db, std::string_view access_token);

}  // namespace kelvora::auth
