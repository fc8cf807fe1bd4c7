// The store for a database location, opened and migrated.
#pragma once

#include <memory>

#include "database_url.h"
#include "store.h"

namespace kelvora::store {

std::unique_ptr<Store> open_store(const DatabaseLocation& location);

}  // namespace kelvora::store
