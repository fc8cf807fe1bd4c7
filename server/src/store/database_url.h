// Where the service keeps its data, as given by --database: "sqlite:DIR"
// (a folder holding one SQLite file) or a PostgreSQL URL.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace kelvora::store {

struct SqliteLocation {
  std::string folder;
};

struct PostgresLocation {
  std::string conninfo;  // the URL as given; libpq reads it
};

using DatabaseLocation = std::variant<SqliteLocation, PostgresLocation>;

// The location, or what is wrong with the URL (without repeating it: it may
// hold a password).
std::variant<DatabaseLocation, std::string> parse_database_url(std::string_view url);

}  // namespace kelvora::store
