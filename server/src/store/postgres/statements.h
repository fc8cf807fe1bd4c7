// The store's statements in PostgreSQL, over one connection.
#pragma once

#include <memory>

#include "pg.h"
#include "store/database.h"

namespace kelvora::store::postgres {

std::unique_ptr<store::Statements> statements(Connection& conn);

}  // namespace kelvora::store::postgres
