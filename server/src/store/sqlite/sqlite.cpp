#include "sqlite.h"

#include <sqlite3.h>

#include <kelvora/server/text/turkish.h>

#include <cerrno>

#include "store/store.h"

namespace kelvora::store::sqlite {

namespace {

// contains_bytes(haystack, needle): a plain byte search. On UTF-8 text that
// is a character search too, without the character counting of instr().
void contains_bytes(sqlite3_context* context, int, sqlite3_value** args) {
  auto view = [](sqlite3_value* value) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return data ? std::string_view(data, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
  };
  sqlite3_result_int(context, view(args[0]).find(view(args[1])) != std::string_view::npos);
}

// trigram_text(text): the text as the trigram index sees it. The tokenizer
// stops at a NUL, so NULs become U+FFFF, which search texts holding it never
// ask the index about.
void trigram_text(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  if (data == nullptr) return sqlite3_result_null(context);
  std::string text(data, static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      out += "\xef\xbf\xbf";
    else
      out += c;
  }
  sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// fold_text(text): the Turkish lower-casing the search and the categories
// compare by, for migrations that fold stored texts again.
void fold_text(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  if (data == nullptr) return sqlite3_result_null(context);
  std::string folded = text::fold(std::string_view(data, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// A full disk passes: the write is refused as the service being unavailable
// for now, not as a broken request.
[[noreturn]] void throw_error(sqlite3* db, std::string message) {
  const int code = sqlite3_errcode(db);
  if (code == SQLITE_FULL || (code == SQLITE_IOERR && sqlite3_system_errno(db) == ENOSPC)) {
    throw store::Unavailable(message);
  }
  throw Error(message);
}

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw_error(db, std::string(what) + ": " + sqlite3_errmsg(db));
}

}  // namespace

void FinalizeStatement::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection), sql_(sql) {
  stmt_ = connection.take_kept(sql_);
  if (stmt_) return;
  sqlite3_stmt* raw = nullptr;
  sqlite3* db = connection.handle_.get();
  if (sqlite3_prepare_v3(db, sql_.data(), static_cast<int>(sql_.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
      SQLITE_OK) {
    fail(db, "prepare");
  }
  stmt_.reset(raw);
}

Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  connection_->keep(sql_, std::move(stmt_));
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) fail(sqlite3_db_handle(stmt_.get()), "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    fail(sqlite3_db_handle(stmt_.get()), "bind");
  }
  return *this;
}

Statement& Statement::bind(int index, Null) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) fail(sqlite3_db_handle(stmt_.get()), "bind");
  return *this;
}

bool Statement::step() {
  switch (sqlite3_step(stmt_.get())) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      fail(sqlite3_db_handle(stmt_.get()), "step");
  }
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(stmt_.get(), column);
  if (data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::Connection(const std::string& path, std::shared_ptr<std::mutex> write_gate)
    : write_gate_(std::move(write_gate)) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  handle_.reset(raw);
  if (rc != SQLITE_OK) {
    throw Error("open " + path + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_busy_timeout(raw, 10000);
  sqlite3_create_function_v2(raw, "contains_bytes", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             contains_bytes, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(raw, "trigram_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             trigram_text, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(raw, "fold_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             fold_text, nullptr, nullptr, nullptr);
  // synchronous=FULL: a transaction is on disk before its request is answered.
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  // No memory mapping: every pooled connection would map the file again and
  // the kernel counts each mapping's pages in the process's resident memory,
  // many times what it really holds. Reads come from the kernel's page cache,
  // which all connections share; each keeps a small cache of its own.
  exec("PRAGMA cache_size=-2000; PRAGMA mmap_size=0;");
}

StatementHandle Connection::take_kept(const std::string& sql) {
  auto found = kept_.find(sql);
  if (found == kept_.end() || found->second.empty()) return nullptr;
  StatementHandle stmt = std::move(found->second.back());
  found->second.pop_back();
  return stmt;
}

void Connection::keep(const std::string& sql, StatementHandle stmt) {
  // The texts are the service's own, a few dozen; the lists of ids a page
  // reads are bounded by the page size. The bounds only guard against a
  // text that would be made afresh each time.
  constexpr std::size_t kTexts = 256;
  constexpr std::size_t kCopies = 4;
  auto found = kept_.find(sql);
  if (found == kept_.end()) {
    if (kept_.size() >= kTexts) return;
    found = kept_.emplace(sql, std::vector<StatementHandle>{}).first;
  }
  if (found->second.size() < kCopies) found->second.push_back(std::move(stmt));
}

void Connection::exec(std::string_view sql) {
  std::string copy(sql);
  char* message = nullptr;
  if (sqlite3_exec(handle_.get(), copy.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw_error(handle_.get(), "exec: " + text);
  }
}

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(handle_.get()); }

int Connection::changes() const { return sqlite3_changes(handle_.get()); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle_.get()) == 0; }

Transaction::Transaction(Connection& db) : db_(db), nested_(db.in_transaction()) {
  if (!nested_ && db_.write_gate()) gate_ = std::unique_lock(*db_.write_gate());
  db_.exec(nested_ ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.exec(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
    } catch (const std::exception&) {
      // The transaction may already have been rolled back by SQLite itself
      // (a full disk, say).
    }
  }
}

void Transaction::commit() {
  db_.exec(nested_ ? "RELEASE nested" : "COMMIT");
  done_ = true;
  if (gate_.owns_lock()) gate_.unlock();
}

}  // namespace kelvora::store::sqlite
