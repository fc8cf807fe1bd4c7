/*
 * Sorts a database URL into an SQLite folder or a PostgreSQL connection string by its prefix,
 * checking the form only: no folder is touched and no connection is opened.
 */
#include "database_url.h"

#include <libpq-fe.h>

#include <memory>

namespace kelvora::store {

namespace {

constexpr std::string_view kSqlite = "sqlite:";
constexpr std::string_view kPostgresSchemes[] = {"postgresql://", "postgres://"};

struct FreeOptions {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

struct FreeMessage {
  void operator()(char* message) const { PQfreemem(message); }
};

}  // namespace

std::variant<DatabaseLocation, std::string> parse_database_url(std::string_view url) {
  // Both kinds end up as C strings (a path, libpq's connection string).
  if (url.find('\0') != std::string_view::npos) return std::string("the database URL holds a NUL byte");
  if (url.starts_with(kSqlite)) {
    // Everything after the prefix is the folder, so "sqlite:data" gives the relative path "data".
    std::string folder(url.substr(kSqlite.size()));
    if (folder.empty()) return std::string("sqlite: needs a folder, as in sqlite:/var/lib/kelvora");
    return SqliteLocation{std::move(folder)};
  }
  for (auto scheme : kPostgresSchemes) {
    if (!url.starts_with(scheme)) continue;
    std::string conninfo(url);
    char* raw_message = nullptr;
    // libpq allocates both results, and the two unique_ptrs free them on every return path. A null
    // result means failure; if the message is null too, libpq ran out of memory.
    std::unique_ptr<PQconninfoOption, FreeOptions> options(PQconninfoParse(conninfo.c_str(), &raw_message));
    std::unique_ptr<char, FreeMessage> message(raw_message);
    if (!options) {
      std::string why = message ? std::string(message.get()) : std::string("out of memory");
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      return "invalid PostgreSQL URL: " + why;
    }
    // The parsed options served only as a check; the URL itself is kept.
    return PostgresLocation{std::move(conninfo)};
  }
  return std::string("the database URL must start with sqlite: or postgresql://");
}

}  // namespace kelvora::store
