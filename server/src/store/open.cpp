/*
 * Picks the database layer by the alternative the location holds, opens it and wraps it in a
 * Store; either way the caller gets one owning pointer.
 */
#include "open.h"

#include <filesystem>

#include "postgres/database.h"
#include "sqlite/database.h"

namespace kelvora::store {

std::unique_ptr<Store> open_store(const DatabaseLocation& location) {
  if (const auto* sqlite = std::get_if<SqliteLocation>(&location)) {
    // Makes missing parent folders too, and accepts a folder that already exists.
    std::filesystem::create_directories(sqlite->folder);
    return std::make_unique<Store>(
        sqlite::open_database((std::filesystem::path(sqlite->folder) / "kelvora.sqlite3").string()));
  }
  return std::make_unique<Store>(postgres::open_database(std::get<PostgresLocation>(location).conninfo));
}

}  // namespace kelvora::store
