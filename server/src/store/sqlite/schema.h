// The database schema, created on first start and migrated step by step.
#pragma once

#include "sqlite.h"

namespace kelvora::store::sqlite {

// Brings the database up to the newest schema version (kept in PRAGMA
// user_version), or to `target` when given (tests build older folders so).
void migrate(Connection& db, int target = -1);

// The version migrate() leaves behind.
int schema_version();

}  // namespace kelvora::store::sqlite
