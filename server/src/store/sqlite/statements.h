// The store's statements in SQLite, over one connection.
#pragma once

#include <memory>

#include "sqlite.h"
#include "store/database.h"

namespace kelvora::store::sqlite {

std::unique_ptr<store::Statements> statements(Connection& db);

}  // namespace kelvora::store::sqlite
