/*
 * Keeps notes and one draft per account in an SQLite file, and sorts failures into faults a caller
 * can act on. open() creates the folder, then open_usable() checks integrity, tables and a trial
 * write; a damaged file is renamed and a fresh one started, while a full or read-only one can
 * still be opened for reading. The store holds that one connection and runs its SQL through
 * Statement, which carries the first error until done() turns it into an OutboxError.
 */
#include <kelvora/outbox/outbox_store.h>

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include <kelvora/shell/json.h>

namespace kelvora::shell {

namespace {

namespace fs = std::filesystem;

// AUTOINCREMENT keeps the id of a deleted note from being given to a later one, so an old id
// cannot hit the wrong note. The UNIQUE key refuses a second copy of a note, and the primary key
// on drafts allows one draft per account. IF NOT EXISTS lets this run when only one table is
// there.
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

// Wall-clock time, which can jump backwards; waiting() therefore orders notes by id and not by
// this value.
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
    // Padding to eight digits keeps the key at 4 * 8 = 32 characters, the length is_key() demands:
    // 0x1f becomes "0000001f". The ninth byte of the buffer is for the terminating zero.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(w));
    key += part;
  }
  return key;
}

// Accepts just the form new_key() makes; upper-case digits are refused.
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

bool is_errno(int code, std::initializer_list<int> codes) {
  for (int c : codes) {
    if (code == c) return true;
  }
  return false;
}

// What went wrong, in SQLite's words (and the system's, for a file error),
// and whether waiting, space or a permission would help.
OutboxError sqlite_error(sqlite3* db, int rc) {
  // The low byte of an extended result code is its primary code: SQLITE_IOERR_WRITE is 778, and
  // 778 & 0xff is 10, SQLITE_IOERR.
  const int primary = rc & 0xff;
  // db is null when SQLite could not even allocate a connection; the text then comes from the code
  // alone. Call this right after the failure, since a later call on the connection replaces its
  // message.
  const int system = db ? sqlite3_system_errno(db) : 0;
  std::string text = std::string("outbox: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  // The system's errno counts only for these two codes; for others it may be left over from an
  // earlier failure.
  const bool file_error = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
  if (file_error && system != 0) text += std::string(" (") + std::strerror(system) + ")";
  OutboxFault fault = OutboxFault::kOther;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    fault = OutboxFault::kBusy;
  } else if (primary == SQLITE_FULL || (file_error && is_errno(system, {ENOSPC, EDQUOT}))) {
    fault = OutboxFault::kFull;
  } else if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_AUTH ||
             (file_error && is_errno(system, {EACCES, EPERM, EROFS}))) {
    fault = OutboxFault::kNotWritable;
  } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    fault = OutboxFault::kDamaged;
  }
  return OutboxError{fault, std::move(text)};
}

// One prepared statement that remembers its first failure: after it, bind() and step() do nothing,
// so calls can be chained and checked once with done(). The connection is borrowed and must
// outlive the statement.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    stmt_.reset(raw);
  }
  Statement& bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before step(). Indexes
    // start at 1.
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
    // The type is checked first because sqlite3_column_text() would convert a number or blob to
    // text. The length comes from SQLite, so a zero byte inside the text does not cut it short.
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
  }
  std::optional<std::int64_t> integer(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(stmt_.get(), column);
  }
  // After the last step: whether it ended without an error.
  OutboxResult<void> done() const {
    if (ok()) return {};
    return sqlite_error(db_, rc_);
  }

 private:
  // A row still pending counts as success too, so done() can be asked after a single step().
  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  int rc_ = SQLITE_OK;
};

// Copies the view to give sqlite3_exec() its terminating zero. Several statements may be passed at
// once, as with kSchema.
OutboxResult<void> exec(sqlite3* db, std::string_view sql) {
  const int rc = sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return {};
  return sqlite_error(db, rc);
}

OutboxError damaged(std::string why) { return OutboxError{OutboxFault::kDamaged, "outbox: " + std::move(why)}; }

// Whether a write goes through now: a header write in a transaction of its
// own needs the folder (for the journal), the file and a page of space.
OutboxResult<void> probe_write(sqlite3* db) {
  if (sqlite3_db_readonly(db, "main") == 1) {
    return OutboxError{OutboxFault::kNotWritable, "outbox: the file may only be read"};
  }
  Statement version(db, "PRAGMA user_version");
  version.step();
  const std::int64_t current = version.integer(0).value_or(0);
  if (auto done = version.done(); !done) return done.error();
  // IMMEDIATE takes the write lock now, so a file locked by another program is reported here, with
  // no transaction to undo.
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return begun.error();
  auto written = exec(db, "PRAGMA user_version = " + std::to_string(current));
  if (written) written = exec(db, "COMMIT");
  // A failed COMMIT can leave the transaction open. The rollback's own result is dropped so that
  // the first error is the one returned.
  if (!written) (void)exec(db, "ROLLBACK");
  return written;
}

// The file as this program expects it: readable, intact, each commit synced
// to disk before it returns, and holding (or now given) its two tables. The
// rollback journal rather than WAL: a reader then needs nothing written, so
// the notes of a file on a full disk or in a read-only folder still show.
struct Usable {
  Handle db;
  // Set when the file can be read but the trial write failed with kFull or kNotWritable.
  std::optional<OutboxError> write_fault;
};

OutboxResult<Usable> open_usable(const fs::path& path, std::chrono::milliseconds busy_wait) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands back a connection even when opening fails; owning it before the check
  // gets it closed, and sqlite_error() can still read its message.
  Handle db(raw);
  if (rc != SQLITE_OK) return sqlite_error(raw, rc);
  sqlite3_extended_result_codes(db.get(), 1);
  // Must come before the statements below, which touch the file and would otherwise fail at once
  // on a lock.
  sqlite3_busy_timeout(db.get(), static_cast<int>(busy_wait.count()));
  {
    // Set only when it differs: changing it is a write, which a read-only
    // file or a full disk refuses.
    Statement mode(db.get(), "PRAGMA journal_mode");
    mode.step();
    const bool wanted = mode.text(0) == "delete";
    if (auto done = mode.done(); !done) return done.error();
    if (!wanted) (void)exec(db.get(), "PRAGMA journal_mode=DELETE");
  }
  if (auto done = exec(db.get(), "PRAGMA synchronous=FULL"); !done) return done.error();
  {
    Statement check(db.get(), "PRAGMA quick_check");
    const bool row = check.step();
    // Asked before the verdict, so that a lock or a read error keeps its own fault; calling it
    // damage would make open() move the file aside.
    if (auto done = check.done(); !done) return done.error();
    if (!row || check.text(0) != "ok") return damaged("the file is damaged (integrity check failed)");
  }
  // Tables of the same names but another shape are not ours.
  bool have_tables = false;
  {
    Statement tables(db.get(),
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('notes', 'drafts')");
    tables.step();
    have_tables = tables.integer(0) == 2;
    if (auto done = tables.done(); !done) return done.error();
  }
  std::optional<OutboxError> write_fault;
  if (!have_tables) {
    // A full disk or read-only folder ends the opening here, unlike in the trial write below:
    // without both tables there is nothing to list.
    if (auto made = exec(db.get(), kSchema); !made) {
      // SQLite's plain error here is a table of ours with other columns.
      if (made.error().fault == OutboxFault::kOther) return damaged("tables of another shape");
      return made.error();
    }
  }
  for (std::string_view probe : {"SELECT id, account, key, text, created_at_ms FROM notes LIMIT 0",
                                 "SELECT account, text, updated_at_ms FROM drafts LIMIT 0"}) {
    // LIMIT 0 reads no notes; a missing column already fails when the statement is prepared. Value
    // types are not covered, so waiting() and draft() check them row by row.
    Statement shape(db.get(), probe);
    shape.step();
    if (auto done = shape.done(); !done) {
      if (done.error().fault == OutboxFault::kOther) return damaged("tables of another shape");
      return done.error();
    }
  }
  if (auto writable = probe_write(db.get()); !writable) {
    // Only a full or unwritable file is handed on with its fault, since its notes can still be
    // read. Others, such as kBusy, fail the opening.
    if (writable.error().fault != OutboxFault::kFull && writable.error().fault != OutboxFault::kNotWritable) {
      return writable.error();
    }
    write_fault = writable.error();
  }
  return Usable{std::move(db), std::move(write_fault)};
}

// Whole seconds go into the name: at 12345 ms, "a.db" becomes "a.db.damaged-12".
fs::path aside_name(const fs::path& path) {
  const auto seconds = now_ms() / 1000;
  return fs::path(path.string() + ".damaged-" + std::to_string(seconds));
}

OutboxError folder_error(const fs::path& folder, const std::error_code& ec) {
  OutboxFault fault = OutboxFault::kOther;
  if (is_errno(ec.value(), {ENOSPC, EDQUOT})) fault = OutboxFault::kFull;
  if (is_errno(ec.value(), {EACCES, EPERM, EROFS})) fault = OutboxFault::kNotWritable;
  return OutboxError{fault, "outbox: " + folder.string() + ": " + ec.message()};
}

}  // namespace

// The limit counts bytes, not characters, and is tested before the text is copied for the UTF-8
// check.
bool acceptable_account(std::string_view account) {
  return !account.empty() && account.size() <= kMaxOutboxAccountBytes && is_valid_utf8(std::string(account));
}

// Unlike an account, a text may be empty.
bool acceptable_text(std::string_view text) {
  return text.size() <= kMaxOutboxTextBytes && is_valid_utf8(std::string(text));
}

struct OutboxStore::Db {
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> handle;
};

// The constructor, moves and destructor are defined here because unique_ptr needs the complete Db
// to delete it. A moved-from store has a null db_ and must not be used, as the methods dereference
// it unchecked.
OutboxStore::OutboxStore(std::unique_ptr<Db> db) : db_(std::move(db)) {}
OutboxStore::OutboxStore(OutboxStore&&) noexcept = default;
OutboxStore& OutboxStore::operator=(OutboxStore&&) noexcept = default;
OutboxStore::~OutboxStore() = default;

OutboxResult<OutboxStore::Opened> OutboxStore::open(const fs::path& link, std::chrono::milliseconds busy_wait) {
  std::error_code ec;
  // A link is followed, as SQLite does for its journal: a damaged file is
  // moved aside where it lies, and the link then leads to the new one.
  const bool is_link = fs::symlink_status(link, ec).type() == fs::file_type::symlink;
  fs::path path = link;
  if (is_link) {
    path = fs::weakly_canonical(link, ec);
    if (ec) return folder_error(link, ec);
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) return folder_error(path.parent_path(), ec);
  auto usable = open_usable(path, busy_wait);
  std::optional<fs::path> moved;
  if (!usable && usable.error().fault == OutboxFault::kDamaged) {
    // Keep what was there for whoever wants to look, and start afresh. Only
    // a damaged file goes: a locked, full or read-only one still holds notes.
    moved = aside_name(path);
    // The failed open_usable() has already closed its connection. If the rename fails, no new file
    // is started and both reasons are returned.
    fs::rename(path, *moved, ec);
    if (ec)
      return OutboxError{OutboxFault::kDamaged, usable.error().message + "; cannot move it aside: " + ec.message()};
    // SQLite finds these files by the database's name. A journal left behind could be played back
    // into the fresh file; renamed alike, "a.db-journal" becomes "a.db.damaged-12-journal" and
    // stays paired with its database.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      fs::path side(path.string() + suffix);
      if (fs::exists(side, ec)) fs::rename(side, fs::path(moved->string() + suffix), ec);
    }
    // Tried once more only; a second failure, damage included, goes to the caller.
    usable = open_usable(path, busy_wait);
  }
  if (!usable) return usable.error();
  // release() passes the connection from the Handle to Db, so it is closed once.
  auto db = std::make_unique<Db>(Db{{usable.value().db.release(), &sqlite3_close_v2}});
  return Opened{OutboxStore(std::move(db)), moved, std::move(usable.value().write_fault)};
}

namespace {

// Runs `body` in one write transaction, committed only when it succeeded.
template <typename Body>
OutboxResult<void> in_transaction(sqlite3* db, Body body) {
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return begun.error();
  // Statements created inside the body are finalized when it returns, before COMMIT or ROLLBACK
  // runs.
  OutboxResult<void> done = body();
  if (done) done = exec(db, "COMMIT");
  if (!done) (void)exec(db, "ROLLBACK");
  return done;
}

}  // namespace

// The id stays 0 until add_kept() stores the note. The key is fixed here, so storing the same note
// again while its row exists fails instead of making a duplicate.
OutboxNote new_outbox_note(std::string_view account, std::string_view text) {
  return OutboxNote{0, std::string(account), new_key(), std::string(text), now_ms()};
}

OutboxResult<OutboxNote> OutboxStore::add(std::string_view account, std::string_view text, bool clear_draft) {
  return add_kept(new_outbox_note(account, text), clear_draft);
}

OutboxResult<OutboxNote> OutboxStore::add_kept(const OutboxNote& kept, bool clear_draft) {
  sqlite3* db = db_->handle.get();
  OutboxNote note = kept;
  auto done = in_transaction(db, [&]() -> OutboxResult<void> {
    Statement insert(db, "INSERT INTO notes (account, key, text, created_at_ms) VALUES (?, ?, ?, ?)");
    insert.bind(1, note.account).bind(2, note.key).bind(3, note.text).bind(4, note.created_at_ms).step();
    // The error is captured before in_transaction() rolls back, which would replace the
    // connection's message.
    if (auto inserted = insert.done(); !inserted) return inserted;
    // Overwrites whatever id the caller's note had. It is read straight after the insert, because
    // another insert on this connection would change it.
    note.id = sqlite3_last_insert_rowid(db);
    if (!clear_draft) return {};
    // In the same transaction as the insert, so the draft goes only if the note is stored. Having
    // no draft to delete is no error.
    Statement forget(db, "DELETE FROM drafts WHERE account = ?");
    forget.bind(1, note.account).step();
    return forget.done();
  });
  if (!done) return done.error();
  return note;
}

OutboxResult<std::vector<OutboxNote>> OutboxStore::waiting(std::string_view account) {
  // Oldest first; the index on (account, id) yields this order without a sort.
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
    // SQLite column types are not strict, so a row may hold a blob or malformed text. Such a row
    // is left out but stays in the file, and the other notes are still listed.
    if (!id || !owner || !key || !text || !created || !is_key(*key) || !acceptable_text(*text)) continue;
    notes.push_back({*id, std::move(*owner), std::move(*key), std::move(*text), *created});
  }
  // An error midway discards the notes gathered so far, so a partial list is not mistaken for the
  // whole.
  if (auto done = rows.done(); !done) return done.error();
  return notes;
}

// The account must match as well: an id belonging to another account deletes nothing and gives
// false.
OutboxResult<bool> OutboxStore::remove(std::string_view account, std::int64_t id) {
  Statement del(db_->handle.get(), "DELETE FROM notes WHERE account = ? AND id = ?");
  del.bind(1, account).bind(2, id).step();
  if (auto done = del.done(); !done) return done.error();
  // Valid only after a successful delete, since a failed one leaves the count of an earlier
  // change. Removing the same note twice gives true, then false.
  return sqlite3_changes(db_->handle.get()) > 0;
}

OutboxResult<void> OutboxStore::set_draft(std::string_view account, std::string_view text) {
  // An empty text removes the row, so draft() then reports no draft instead of an empty one.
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

// Gives nullopt both for no row and for a stored text that is not acceptable; a failed read is
// returned as an error.
OutboxResult<std::optional<std::string>> OutboxStore::draft(std::string_view account) {
  Statement row(db_->handle.get(), "SELECT text FROM drafts WHERE account = ?");
  row.bind(1, account);
  std::optional<std::string> text;
  if (row.step()) {
    auto found = row.text(0);
    if (found && acceptable_text(*found)) text = std::move(found);
  }
  if (auto done = row.done(); !done) return done.error();
  return text;
}

}  // namespace kelvora::shell
