// Moving a deployment: everything of an SQLite folder into an empty
// PostgreSQL database, in one transaction, ids and all, so that tokens and
// links keep working.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelvora::store {

struct TableCount {
  std::string table;
  std::int64_t rows = 0;  // in both databases: the copy is refused otherwise
};

// The rows copied, table by table; or why nothing was: a missing source, a
// target that holds data (or tables of something else), or counts that came
// out different (the copy then rolled back).
std::variant<std::vector<TableCount>, std::string> copy_sqlite_to_postgres(const std::string& sqlite_folder,
                                                                           const std::string& conninfo);

}  // namespace kelvora::store
