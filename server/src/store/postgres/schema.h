// The PostgreSQL schema, created on first start and migrated step by step.
#pragma once

#include "pg.h"

namespace kelvora::store::postgres {

// Brings the database up to the newest schema version (kept in the table
// schema_version). Several processes starting at once migrate it once: the
// first takes an advisory lock, the others wait for it and find nothing to do.
void migrate(Connection& conn);

int schema_version();

}  // namespace kelvora::store::postgres
