// The store's database layer over SQLite: one database file for one
// machine, the default. A read is its statements on a pooled connection,
// each on its own; a write is one BEGIN IMMEDIATE transaction, the
// process's writes taking turns at the pool's write gate first.
#pragma once

#include <memory>
#include <string>

#include "store/database.h"

namespace kelvora::store::sqlite {

// Opens (creating and migrating) the database file.
std::unique_ptr<store::Database> open_database(std::string path);

}  // namespace kelvora::store::sqlite
