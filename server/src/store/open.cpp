#include "open.h"

#include <filesystem>

#include "postgres/database.h"
#include "sqlite/database.h"

namespace kelvora::store {

std::unique_ptr<Store> open_store(const DatabaseLocation& location) {
  if (const auto* sqlite = std::get_if<SqliteLocation>(&location)) {
    std::filesystem::create_directories(sqlite->folder);
    return std::make_unique<Store>(
        std::make_unique<sqlite::Database>((std::filesystem::path(sqlite->folder) / "kelvora.sqlite3").string()));
  }
  return std::make_unique<Store>(std::make_unique<postgres::Database>(std::get<PostgresLocation>(location).conninfo));
}

}  // namespace kelvora::store
