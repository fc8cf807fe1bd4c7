/*
 * Keeps finished notes and unfinished drafts per account in one SQLite file. Opening sets up the
 * connection and checks the file; when that fails, the old file is renamed and the same steps run
 * once more on a fresh one. The store's methods then share the one connection held in Db and work
 * through Statement, which keeps the first failure so that a chain of binds and a step needs a
 * single check. Adding a note is a transaction, so the note appears and its draft goes together.
 * Notes and drafts are checked again when read back.
 */
#include <kelvora/outbox/outbox_store.h>

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include <kelvora/shell/json.h>

namespace kelvora::shell {

namespace {

namespace fs = std::filesystem;

// AUTOINCREMENT never gives a deleted row's id to a later one, so an id a caller still holds
// cannot come to mean a newer note. The index serves waiting(), which filters by account and sorts
// by id.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  key TEXT NOT NULL UNIQUE,
  text TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS notes_by_account ON notes (account, id);
CREATE TABLE IF NOT EXISTS drafts (
  account TEXT PRIMARY KEY,
  text TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
)sql";

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// 128 bits from the system's random source, as lower-case hex.
std::string new_key() {
  std::random_device source;
  std::array<std::uint32_t, 4> words{};
  for (auto& w : words) w = source();
  std::string key;
  char part[9];
  for (auto w : words) {
    // The padding keeps leading zeros: 0x2a becomes 0000002a. Four words of eight digits make the
    // 32 characters is_key() wants; the ninth byte of part holds the terminator.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(w));
    key += part;
  }
  return key;
}

bool is_key(std::string_view key) {
  if (key.size() != 32) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

struct Finalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// One prepared statement and its latest result code. After an error, further binds and steps do
// nothing, so the code stays as it was for done(). The message comes from the connection, so call
// done() before using that connection for anything else.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    stmt_.reset(raw);
  }
  Statement& bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
    // Parameters count from 1, result columns from 0.
    if (ok()) rc_ = sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    if (ok()) rc_ = sqlite3_bind_int64(stmt_.get(), index, value);
    return *this;
  }
  // True for a row; false at the end or on an error (see error()).
  bool step() {
    if (!ok()) return false;
    rc_ = sqlite3_step(stmt_.get());
    return rc_ == SQLITE_ROW;
  }
  std::optional<std::string> text(int column) const {
    // Tested first because sqlite3_column_text would convert a number or blob and hide that the
    // value has the wrong type.
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
  }
  std::optional<std::int64_t> integer(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(stmt_.get(), column);
  }
  // After the last step: whether it ended without an error.
  Result<void> done() const {
    // A row counts as success too, because draft() stops at its first one.
    if (rc_ == SQLITE_DONE || rc_ == SQLITE_ROW || rc_ == SQLITE_OK) return success();
    return failure(std::string("outbox: ") + sqlite3_errmsg(db_));
  }

 private:
  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  int rc_ = SQLITE_OK;
};

Result<void> exec(sqlite3* db, std::string_view sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message) == SQLITE_OK) return success();
  std::string text = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return failure("outbox: " + text);
}

// The file as this program expects it: readable, intact, in WAL mode with
// every commit synced, and holding (or now given) its two tables.
Result<Handle> open_usable(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.string().c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Owned before rc is looked at: SQLite usually hands back a connection even when opening fails,
  // and that one must be closed as well.
  Handle db(raw);
  if (rc != SQLITE_OK) return failure(std::string("outbox: ") + (raw ? sqlite3_errmsg(raw) : "cannot open"));
  sqlite3_busy_timeout(db.get(), 2000);
  // WAL with synchronous=FULL syncs the log at every commit: a write that
  // returned is on the disk.
  for (std::string_view pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=OFF"}) {
    if (auto done = exec(db.get(), pragma); !done) return done.error();
  }
  {
    // An intact file gives the single row "ok". The inner scope finalizes this statement, whose
    // read is still open after one step, before the schema is written.
    Statement check(db.get(), "PRAGMA quick_check");
    if (!check.step() || check.text(0) != "ok") return failure("outbox: the file is damaged");
  }
  if (auto done = exec(db.get(), kSchema); !done) return done.error();
  // Tables of the same names but another shape are not ours.
  Statement probe(db.get(), "SELECT id, account, key, text, created_at_ms FROM notes LIMIT 0");
  // A missing column already fails the prepare, and LIMIT 0 reads no rows. CREATE TABLE IF NOT
  // EXISTS alone would leave such a table unnoticed.
  probe.step();
  if (auto done = probe.done(); !done) return done.error();
  Statement drafts(db.get(), "SELECT account, text, updated_at_ms FROM drafts LIMIT 0");
  drafts.step();
  if (auto done = drafts.done(); !done) return done.error();
  return db;
}

fs::path aside_name(const fs::path& path) {
  const auto seconds = now_ms() / 1000;
  return fs::path(path.string() + ".damaged-" + std::to_string(seconds));
}

}  // namespace

bool acceptable_account(std::string_view account) {
  return !account.empty() && account.size() <= kMaxOutboxAccountBytes && is_valid_utf8(std::string(account));
}

// Empty text passes, unlike an empty account. The limit counts bytes, not characters.
bool acceptable_text(std::string_view text) {
  return text.size() <= kMaxOutboxTextBytes && is_valid_utf8(std::string(text));
}

struct OutboxStore::Db {
  Handle handle;
};

OutboxStore::OutboxStore(std::unique_ptr<Db> db) : db_(std::move(db)) {}
// The moves and the destructor are defaulted here, where Db is complete, because the unique_ptr
// may have to delete one. A moved-from store has no connection left to work on.
OutboxStore::OutboxStore(OutboxStore&&) noexcept = default;
OutboxStore& OutboxStore::operator=(OutboxStore&&) noexcept = default;
OutboxStore::~OutboxStore() = default;

Result<OutboxStore::Opened> OutboxStore::open(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return failure("outbox: " + path.parent_path().string() + ": " + ec.message());
  auto db = open_usable(path);
  std::optional<fs::path> moved;
  if (!db) {
    // Keep what was there for whoever wants to look, and start afresh.
    moved = aside_name(path);
    // The failed connection is closed by now, as its handle ended with open_usable().
    fs::rename(path, *moved, ec);
    if (ec) return failure(db.error().message + "; cannot move it aside: " + ec.message());
    for (const char* suffix : {"-wal", "-shm"}) {
      // SQLite finds a database's log by its name, so the side files take the new name with their
      // suffix unchanged.
      fs::path side(path.string() + suffix);
      if (fs::exists(side, ec)) fs::rename(side, fs::path(moved->string() + suffix), ec);
    }
    db = open_usable(path);
    if (!db) return db.error();
  }
  return Opened{OutboxStore(std::make_unique<Db>(Db{std::move(db).value()})), moved};
}

Result<OutboxNote> OutboxStore::add(std::string_view account, std::string_view text, bool clear_draft) {
  sqlite3* db = db_->handle.get();
  // IMMEDIATE takes the write lock at once, so any wait for another writer comes before the first
  // change.
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return begun.error();
  OutboxNote note{0, std::string(account), new_key(), std::string(text), now_ms()};
  Statement insert(db, "INSERT INTO notes (account, key, text, created_at_ms) VALUES (?, ?, ?, ?)");
  insert.bind(1, account).bind(2, note.key).bind(3, text).bind(4, note.created_at_ms).step();
  Result<void> done = insert.done();
  if (done && clear_draft) {
    Statement forget(db, "DELETE FROM drafts WHERE account = ?");
    forget.bind(1, account).step();
    done = forget.done();
  }
  if (!done) {
    (void)exec(db, "ROLLBACK");
    return done.error();
  }
  // Deleting the draft in between does not alter the last insert id.
  note.id = sqlite3_last_insert_rowid(db);
  if (auto committed = exec(db, "COMMIT"); !committed) {
    (void)exec(db, "ROLLBACK");
    return committed.error();
  }
  return note;
}

Result<std::vector<OutboxNote>> OutboxStore::waiting(std::string_view account) {
  Statement rows(db_->handle.get(),
                 "SELECT id, account, key, text, created_at_ms FROM notes WHERE account = ? ORDER BY id");
  rows.bind(1, account);
  std::vector<OutboxNote> notes;
  while (rows.step()) {
    auto id = rows.integer(0);
    auto owner = rows.text(1);
    auto key = rows.text(2);
    auto text = rows.text(3);
    auto created = rows.integer(4);
    // Rows that fail are left out of the list but stay in the table.
    if (!id || !owner || !key || !text || !created || !is_key(*key) || !acceptable_text(*text)) continue;
    notes.push_back({*id, std::move(*owner), std::move(*key), std::move(*text), *created});
  }
  // step() is false at the end and on an error alike; an error discards the notes gathered so far
  // instead of passing off a partial list as whole.
  if (auto done = rows.done(); !done) return done.error();
  return notes;
}

Result<bool> OutboxStore::remove(std::string_view account, std::int64_t id) {
  Statement del(db_->handle.get(), "DELETE FROM notes WHERE account = ? AND id = ?");
  del.bind(1, account).bind(2, id).step();
  if (auto done = del.done(); !done) return done.error();
  // Zero rows means the id is gone or belongs to another account. The count is that of the
  // connection's latest change, so it is read straight after the delete.
  return sqlite3_changes(db_->handle.get()) > 0;
}

Result<void> OutboxStore::set_draft(std::string_view account, std::string_view text) {
  // Empty text means no draft, so the row is deleted; having none to delete is also a success.
  if (text.empty()) {
    Statement del(db_->handle.get(), "DELETE FROM drafts WHERE account = ?");
    del.bind(1, account).step();
    return del.done();
  }
  Statement put(db_->handle.get(),
                "INSERT INTO drafts (account, text, updated_at_ms) VALUES (?, ?, ?)"
                " ON CONFLICT (account) DO UPDATE SET text = excluded.text, updated_at_ms = excluded.updated_at_ms");
  put.bind(1, account).bind(2, text).bind(3, now_ms()).step();
  return put.done();
}

Result<std::optional<std::string>> OutboxStore::draft(std::string_view account) {
  Statement row(db_->handle.get(), "SELECT text FROM drafts WHERE account = ?");
  row.bind(1, account);
  std::optional<std::string> text;
  if (row.step()) {
    auto found = row.text(0);
    // A stored draft that is not acceptable text looks to the caller like no draft at all.
    if (found && acceptable_text(*found)) text = std::move(found);
  }
  if (auto done = row.done(); !done) return done.error();
  return text;
}

}  // namespace kelvora::shell
