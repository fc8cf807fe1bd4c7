/*
 * Copies a whole SQLite store into an empty PostgreSQL database. One list of tables drives every
 * step: it names the tables the target may hold, gives the query that reads each from SQLite, and
 * says how each column's value is converted for the insert. All rows go in under a single
 * PostgreSQL transaction, and each table's row count is compared with the source before the next
 * table starts. Only when all of them match is the transaction committed; a problem found by the
 * checks comes back as a message instead of counts.
 */
#include "transfer.h"

#include <filesystem>

#include "store/postgres/pg.h"
#include "store/postgres/search_text.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/sqlite.h"

#include "postgres/schema.h"

namespace kelvora::store {

namespace {

// How a column's value crosses: SQLite keeps integers and texts; the
// PostgreSQL schema has booleans, and bytea for texts that came from users.
enum class Kind { kInteger, kBoolean, kText, kBytes, kTrigramsOfLast };

// One target column and the conversion its value needs. The name goes into the SQL as written, so
// a reserved word must carry its own quotes, as "end" does.
struct Column {
  const char* name;  // in the PostgreSQL table
  Kind kind;
};

// One table to copy. The name is used in both databases, so it must be the same in each.
struct Table {
  const char* name;
  // The SQLite query, one value per column below.
  const char* select;
  // The position here is the index of the value in the select, so both must keep the same order. A
  // kTrigramsOfLast column reads no value of its own and therefore has to come after all the
  // selected ones.
  std::vector<Column> columns;
  bool identity;  // has an id that later inserts number on from
};

// In the order the foreign keys need.
const std::vector<Table>& tables() {
  // Built on first use and shared by all later calls. A new table goes after those it refers to,
  // since rows are inserted in this order.
  static const std::vector<Table> kAll = {
      {"users",
       "SELECT id, email, name, provider, plan, calendar_connected, morning_brief_time, continuous_listening_enabled,"
       " created_at, transcript_count FROM users ORDER BY id",
       {{"id", Kind::kInteger},
        {"email", Kind::kBytes},
        {"name", Kind::kBytes},
        {"provider", Kind::kText},
        {"plan", Kind::kText},
        {"calendar_connected", Kind::kBoolean},
        {"morning_brief_time", Kind::kText},
        {"continuous_listening_enabled", Kind::kBoolean},
        {"created_at", Kind::kText},
        {"transcript_count", Kind::kInteger}},
       true},
      {"tickets",
       "SELECT hash, user_id, provider, expires_at FROM tickets",
       {{"hash", Kind::kText}, {"user_id", Kind::kInteger}, {"provider", Kind::kText}, {"expires_at", Kind::kInteger}},
       false},
      {"tokens",
       "SELECT hash, user_id, kind, expires_at, family FROM tokens",
       {{"hash", Kind::kText},
        {"user_id", Kind::kInteger},
        {"kind", Kind::kText},
        {"expires_at", Kind::kInteger},
        {"family", Kind::kText}},
       false},
      {"spent_refresh_tokens",
       "SELECT hash, family, expires_at FROM spent_refresh_tokens",
       {{"hash", Kind::kText}, {"family", Kind::kText}, {"expires_at", Kind::kInteger}},
       false},
      {"categories",
       "SELECT id, user_id, name, folded_name FROM categories ORDER BY id",
       {{"id", Kind::kInteger}, {"user_id", Kind::kInteger}, {"name", Kind::kBytes}, {"folded_name", Kind::kBytes}},
       true},
      // The folded text as the SQLite store searched it, so both find the same.
      {"transcripts",
       "SELECT t.id, t.user_id, t.raw_text, t.source, t.status, t.category_id, t.suggested_category, t.created_at,"
       " t.updated_at, coalesce(s.folded_text, fold_text(t.raw_text))"
       " FROM transcripts t LEFT JOIN transcript_search s ON s.transcript_id = t.id ORDER BY t.id",
       {{"id", Kind::kInteger},
        {"user_id", Kind::kInteger},
        {"raw_text", Kind::kBytes},
        {"source", Kind::kBytes},
        {"status", Kind::kText},
        {"category_id", Kind::kInteger},
        {"suggested_category", Kind::kBytes},
        {"created_at", Kind::kText},
        {"updated_at", Kind::kText},
        {"folded_text", Kind::kBytes},
        {"trigram_text", Kind::kTrigramsOfLast}},
       true},
      {"notes",
       "SELECT id, transcript_id, user_id, summary, calendar_candidate, created_at FROM notes ORDER BY id",
       {{"id", Kind::kInteger},
        {"transcript_id", Kind::kInteger},
        {"user_id", Kind::kInteger},
        {"summary", Kind::kBytes},
        {"calendar_candidate", Kind::kText},
        {"created_at", Kind::kText}},
       true},
      {"tasks",
       "SELECT id, user_id, note_id, content, status, due_date, created_at FROM tasks ORDER BY id",
       {{"id", Kind::kInteger},
        {"user_id", Kind::kInteger},
        {"note_id", Kind::kInteger},
        {"content", Kind::kBytes},
        {"status", Kind::kText},
        {"due_date", Kind::kText},
        {"created_at", Kind::kText}},
       true},
      {"calendar_events",
       "SELECT id, user_id, note_id, title, start, \"end\", created_at FROM calendar_events ORDER BY id",
       {{"id", Kind::kInteger},
        {"user_id", Kind::kInteger},
        {"note_id", Kind::kInteger},
        {"title", Kind::kBytes},
        {"start", Kind::kText},
        {"\"end\"", Kind::kText},
        {"created_at", Kind::kText}},
       true},
      {"ai_usage",
       "SELECT user_id, month, used FROM ai_usage",
       {{"user_id", Kind::kInteger}, {"month", Kind::kText}, {"used", Kind::kInteger}},
       false},
      {"idempotency_keys",
       "SELECT user_id, key, created_at, status, body FROM idempotency_keys",
       {{"user_id", Kind::kInteger},
        {"key", Kind::kText},
        {"created_at", Kind::kInteger},
        {"status", Kind::kInteger},
        {"body", Kind::kText}},
       false},
  };
  return kAll;
}

// Builds the insert with one numbered place per column. For tickets it gives INSERT INTO tickets
// (hash, user_id, provider, expires_at) VALUES ($1, $2, $3, $4).
std::string insert_statement(const Table& table) {
  std::string names;
  std::string places;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    names += (i ? ", " : "") + std::string(table.columns[i].name);
    places += (i ? ", $" : "$") + std::to_string(i + 1);
  }
  return std::string("INSERT INTO ") + table.name + " (" + names + ") VALUES (" + places + ")";
}

// Converts the current row of the select and inserts it. Values are added in column order, which
// matches the numbered places of the statement.
void copy_row(const Table& table, const sqlite::Statement& row, postgres::Connection& target,
              const std::string& insert) {
  postgres::Parameters values;
  // The latest kBytes value of this row, from which a following kTrigramsOfLast column is derived.
  // For transcripts that is folded_text, not raw_text.
  std::optional<std::string> last;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const int at = static_cast<int>(i);
    switch (table.columns[i].kind) {
      case Kind::kInteger:
        values.add(row.optional_integer(at));
        break;
      case Kind::kBoolean:
        // Null stays null; otherwise 0 becomes false and any other integer true.
        values.add(row.is_null(at) ? std::optional<bool>() : std::optional<bool>(row.integer(at) != 0));
        break;
      case Kind::kText:
        values.add(row.optional_text(at));
        break;
      case Kind::kBytes:
        // Also overwritten by a null, so the trigram column never uses an older column's text.
        last = row.optional_text(at);
        if (last)
          values.add(postgres::Bytes{*last});
        else
          values.add(postgres::Null{});
        break;
      case Kind::kTrigramsOfLast:
        // A null text gives a null trigram text.
        values.add(last ? postgres::trigram_text(*last) : std::nullopt);
        break;
    }
  }
  target.run(insert, values);
}

// Counts the table itself rather than the rows its select returned, so rows lost by the query or
// the copy show up as a difference.
std::int64_t sqlite_rows(sqlite::Connection& source, const Table& table) {
  auto count = source.prepare(std::string("SELECT count(*) FROM ") + table.name);
  count.step();
  return count.integer(0);
}

std::int64_t postgres_rows(postgres::Connection& target, const Table& table) {
  return target.query(std::string("SELECT count(*) FROM ") + table.name).integer(0, 0);
}

}  // namespace

// Gives the rows copied per table in the order of tables(), or a message saying why the copy was
// refused.
std::variant<std::vector<TableCount>, std::string> copy_sqlite_to_postgres(const std::string& sqlite_folder,
                                                                           const std::string& conninfo) {
  const auto file = std::filesystem::path(sqlite_folder) / "kelvora.sqlite3";
  // Tested before the connection is opened, so a mistyped folder ends in a message.
  if (!std::filesystem::exists(file)) return "no SQLite database in " + sqlite_folder;
  sqlite::Connection source(file.string());
  // Comes before any select, since those name columns of the current schema.
  sqlite::migrate(source);

  postgres::Connection target(conninfo);
  // A database that holds tables of something else is not ours to fill.
  postgres::Parameters ours("schema_version");
  std::string places = "$1";
  // The number of the last place used. schema_version takes $1, so the tables start at $2.
  int given = 1;
  for (const auto& table : tables()) {
    ours.add(table.name);
    places += ", $" + std::to_string(++given);
  }
  auto foreign = target.run(
      "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND tablename NOT IN (" + places + ")", ours);
  // Refused before the migration, so a database used for something else gets no tables from here.
  if (foreign.integer(0, 0) > 0) return std::string("the target database holds other tables; give an empty one");
  postgres::migrate(target);

  postgres::Transaction tx(target);
  for (const auto& table : tables()) {
    // Checks every table before the first insert. Returning here, or on a count mismatch below,
    // leaves the transaction uncommitted.
    if (postgres_rows(target, table) > 0) {
      return std::string("the target database is not empty (table ") + table.name + " has rows); give an empty one";
    }
  }
  // The source is read in one transaction too, so the copy is of one moment.
  source.exec("BEGIN");
  std::vector<TableCount> counts;
  for (const auto& table : tables()) {
    const std::string insert = insert_statement(table);
    auto rows = source.prepare(table.select);
    while (rows.step()) copy_row(table, rows, target, insert);
    // The rows bring their own ids, which does not advance the sequence. With false as the last
    // argument, setval makes the next id exactly the given number: 42 when the highest id is 41,
    // and 1 for an empty table.
    if (table.identity) {
      target.query(std::string("SELECT setval(pg_get_serial_sequence('") + table.name +
                   "', 'id'), coalesce((SELECT max(id) FROM " + table.name + "), 0) + 1, false)");
    }
    // Counted inside the open transaction, so it sees the rows just inserted.
    const std::int64_t copied = postgres_rows(target, table);
    const std::int64_t kept = sqlite_rows(source, table);
    if (copied != kept) {
      source.exec("ROLLBACK");
      return std::string("table ") + table.name + ": " + std::to_string(kept) + " rows in SQLite but " +
             std::to_string(copied) + " copied; nothing was kept";
    }
    counts.push_back({table.name, copied});
  }
  // The source was only read since BEGIN, so the rollback just ends that read and discards
  // nothing.
  source.exec("ROLLBACK");
  // The single point where the copied rows become permanent, reached only after every table's
  // counts agreed.
  tx.commit();
  return counts;
}

}  // namespace kelvora::store
