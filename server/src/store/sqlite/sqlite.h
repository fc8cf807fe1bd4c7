// A thin RAII layer over SQLite: connections, prepared statements, transactions.
// Every value reaches SQL through a bound parameter; there is no way to splice
// text into a statement here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvora::store::sqlite {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// SQL NULL for bind().
struct Null {};

class Connection;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const;
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A prepared statement of a connection. When it goes out of scope it is
// reset and kept by its connection for the next use of the same text, so a
// statement is compiled once per connection, not once per request.
class Statement {
 public:
  Statement(Connection& connection, std::string_view sql);
  Statement(Statement&&) = default;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, Null);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, Null{});
  }

  // Binds the arguments to parameters 1..n in order.
  template <typename... Args>
  Statement& with(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool is_null(int column) const;
  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;

 private:
  Connection* connection_;
  std::string sql_;
  StatementHandle stmt_;
};

class Connection {
 public:
  // Opens (creating if needed) the database file with WAL journaling,
  // foreign keys and a busy timeout so writers from other processes queue up.
  // Connections of one process share `write_gate`: their write transactions
  // wait on it in turn instead of in SQLite's busy handler, which polls with
  // sleeps of up to 100 ms and so answers a contended write hundreds of
  // milliseconds late.
  explicit Connection(const std::string& path, std::shared_ptr<std::mutex> write_gate = nullptr);

  Statement prepare(std::string_view sql) { return Statement(*this, sql); }
  // Runs one or more statements without parameters (schema set-up only).
  void exec(std::string_view sql);
  std::int64_t last_insert_id() const;
  int changes() const;
  bool in_transaction() const;
  // Null when the connection has no process-wide gate.
  std::mutex* write_gate() const { return write_gate_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  friend class Statement;
  StatementHandle take_kept(const std::string& sql);
  void keep(const std::string& sql, StatementHandle stmt);

  std::unique_ptr<sqlite3, Close> handle_;
  std::shared_ptr<std::mutex> write_gate_;
  // Statements not in use, by their text; declared after the handle, so
  // they are finalized before it closes.
  std::unordered_map<std::string, std::vector<StatementHandle>> kept_;
};

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless committed.
// The outermost one holds the connection's write gate from before BEGIN until
// after COMMIT or ROLLBACK.
// Inside another transaction it is a savepoint of that one: its commit keeps
// its changes for the outer commit, its rollback undoes only its own.
class Transaction {
 public:
  explicit Transaction(Connection& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& db_;
  bool nested_;
  std::unique_lock<std::mutex> gate_;
  bool done_ = false;
};

}  // namespace kelvora::store::sqlite
