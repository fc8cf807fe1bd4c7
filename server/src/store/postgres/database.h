// The store's database layer over PostgreSQL: one database that several
// service processes share, over pooled connections; a lost connection is
// tried again and a lost deadlock run again (pool.h). A worker takes an
// analysis job together with its user's row, FOR UPDATE SKIP LOCKED, and
// holds the lock while the job is analysed and its findings written: a
// worker never waits for a lock, so it cannot hold one that a deletion of
// the account waits for while waiting for one that deletion holds, and the
// user's row makes one worker at a time count the user's quota. A worker
// that dies drops its connection, and with it the lock: the transcript
// waits for the next one.
#pragma once

#include <memory>
#include <string>

#include "store/database.h"

namespace kelvora::store::postgres {

// Connects to the database (a libpq connection string or URL), checks its
// encoding and migrates it.
std::unique_ptr<store::Database> open_database(std::string conninfo);

}  // namespace kelvora::store::postgres
