/*
 * Runs the migrate subcommand: it reads flag and value pairs into a source and a target, then
 * hands both to copy_sqlite_to_postgres and prints the row count of each table. Nothing is copied
 * until the whole command line has been accepted. Errors go to stderr and the counts to stdout.
 */
#include "migrate_command.h"

#include <iostream>

#include "store/database_url.h"
#include "store/transfer.h"

namespace kelvora {

const char* const kMigrateUsageText =
    "usage: kelvora-server migrate --from sqlite:DIR --to postgresql://USER@HOST/NAME\n"
    "  copies everything of the SQLite folder DIR into the PostgreSQL database, which\n"
    "  must be empty, and checks the number of rows of every table. Stop the servers\n"
    "  on DIR first.\n";

int migrate_command(const std::vector<std::string>& args) {
  std::optional<store::SqliteLocation> from;
  std::optional<store::PostgresLocation> to;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kMigrateUsageText;
      return 0;
    }
    // One test covers an unknown flag and a known flag without a value, and it guards the read of
    // args[i + 1] below.
    if (i + 1 >= args.size() || (args[i] != "--from" && args[i] != "--to")) {
      std::cerr << "kelvora-server migrate: unexpected " << args[i] << '\n' << kMigrateUsageText;
      return 2;
    }
    auto parsed = store::parse_database_url(args[i + 1]);
    if (auto* error = std::get_if<std::string>(&parsed)) {
      std::cerr << "kelvora-server migrate: " << *error << '\n';
      return 2;
    }
    const auto& location = std::get<store::DatabaseLocation>(parsed);
    if (args[i] == "--from" && std::holds_alternative<store::SqliteLocation>(location)) {
      from = std::get<store::SqliteLocation>(location);
    } else if (args[i] == "--to" && std::holds_alternative<store::PostgresLocation>(location)) {
      to = std::get<store::PostgresLocation>(location);
    } else {
      std::cerr << "kelvora-server migrate: --from takes sqlite:DIR and --to a postgresql:// URL\n";
      return 2;
    }
    // Skips the value just used; the loop's own step then reaches the next flag.
    ++i;
  }
  if (!from || !to) {
    std::cerr << kMigrateUsageText;
    return 2;
  }
  // Failures arrive in two ways, as a returned message or as an exception, and both end with
  // status 1.
  try {
    auto copied = store::copy_sqlite_to_postgres(from->folder, to->conninfo);
    if (auto* error = std::get_if<std::string>(&copied)) {
      std::cerr << "kelvora-server migrate: " << *error << '\n';
      return 1;
    }
    for (const auto& count : std::get<std::vector<store::TableCount>>(copied)) {
      std::cout << count.table << ": " << count.rows << " rows\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kelvora-server migrate: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace kelvora
