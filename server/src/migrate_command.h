// kelvora-server migrate --from sqlite:DIR --to postgresql://…: moves a
// deployment from its SQLite folder into an empty PostgreSQL database.
#pragma once

#include <string>
#include <vector>

namespace kelvora {

extern const char* const kMigrateUsageText;

// The exit status: 0 copied, 1 refused or failed, 2 a wrong command line.
int migrate_command(const std::vector<std::string>& args);

}  // namespace kelvora
