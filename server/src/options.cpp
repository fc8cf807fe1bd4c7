/*
 * Turns the command line into Options, starting from the defaults in the struct and overwriting
 * them flag by flag. Parsing stops at the first problem and returns its message, or at a help flag
 * and returns HelpRequested, so an Options result means that every argument was accepted. The
 * database location is the one setting without a usable default, and its presence is checked after
 * the loop.
 */
#include "options.h"

#include <charconv>
#include <optional>

namespace kelvora {

const char* const kUsageText =
    "usage: kelvora-server --port N (--database URL | --data-dir DIR) [--bind ADDRESS]\n"
    "                      [--access-token-ttl SECONDS] [--allow-origin ORIGIN ...]\n"
    "                      [--free-ai-limit N] [--ticket-ttl SECONDS]\n"
    "  --port N               TCP port (0: any free port; the chosen one is printed)\n"
    "  --database URL         sqlite:DIR (the SQLite database in folder DIR, created\n"
    "                         when missing) or postgresql://USER@HOST/NAME (an existing\n"
    "                         PostgreSQL database that several servers may share)\n"
    "  --data-dir DIR         the same as --database sqlite:DIR (the last of the two counts)\n"
    "  --bind ADDRESS         address to listen on (default 127.0.0.1)\n"
    "  --access-token-ttl S   lifetime of access tokens in seconds (default 3600)\n"
    "  --allow-origin ORIGIN  a further origin allowed to call the API (repeatable)\n"
    "  --free-ai-limit N      AI uses a month on the free plan (default 30)\n"
    "  --ticket-ttl S         lifetime of sign-in tickets in seconds (default 300)\n"
    "       kelvora-server migrate --from sqlite:DIR --to postgresql://… (see migrate --help)\n";

namespace {

// Accepts a decimal number only when it fills the whole text and lies within min and max, both
// included. from_chars stops at the first character that does not fit, so "80x" leaves end short
// of the text's end and is refused. Empty text, a leading space or plus sign, and numbers too
// large for 64 bits are refused as well.
std::optional<std::int64_t> to_integer(const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::variant<Options, HelpRequested, std::string> parse_options(const std::vector<std::string>& args) {
  Options options;
  // Needed because a default-constructed location already holds an SqliteLocation with an empty
  // folder, so options.database alone cannot show whether one was given.
  bool located = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Help is tested before the value check because it is the one flag that takes no value. It
    // counts only where a flag is expected: in "--port --help" the second word is read as the port
    // and refused.
    if (flag == "--help" || flag == "-h") return HelpRequested{};
    if (i + 1 >= args.size()) return "missing value for " + flag;
    // Moves i onto the value, so the loop's own step lands on the next flag. Each branch below can
    // rely on having a value, even an empty one.
    const std::string& value = args[++i];
    auto integer = [&](std::int64_t min, std::int64_t max) { return to_integer(value, min, max); };
    if (flag == "--port") {
      auto port = integer(0, 65535);
      if (!port) return "invalid port: " + value;
      options.port = static_cast<int>(*port);
    } else if (flag == "--data-dir" || flag == "--database") {
      // The last one counts: the system service gives --data-dir, and
      // --database in its options file moves it elsewhere.
      auto parsed = store::parse_database_url(flag == "--data-dir" ? "sqlite:" + value : value);
      if (auto* error = std::get_if<std::string>(&parsed)) return *error;
      options.database = std::get<store::DatabaseLocation>(parsed);
      located = true;
    } else if (flag == "--bind") {
      options.bind = value;
    } else if (flag == "--access-token-ttl") {
      // The upper bound is 365 * 86400 = 31536000 seconds, one year; 0 is refused.
      auto ttl = integer(1, 365LL * 86400);
      if (!ttl) return "invalid access token lifetime: " + value;
      options.settings.access_token_ttl = *ttl;
    } else if (flag == "--ticket-ttl") {
      auto ttl = integer(1, 86400);
      if (!ttl) return "invalid ticket lifetime: " + value;
      options.settings.ticket_ttl = *ttl;
    } else if (flag == "--free-ai-limit") {
      auto limit = integer(0, 1000000);
      if (!limit) return "invalid AI limit: " + value;
      options.settings.free_ai_limit = *limit;
    } else if (flag == "--allow-origin") {
      // Adds to the two default origins rather than replacing them.
      options.allowed_origins.push_back(value);
    } else {
      return "unknown option: " + flag;
    }
  }
  if (!located) return std::string("--database (or --data-dir) is required");
  return options;
}

}  // namespace kelvora
