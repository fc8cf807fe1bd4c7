// A thin RAII layer over libpq: connections, statements with bound
// parameters, results. Values travel in binary form, so user texts kept as
// bytea come back byte for byte, NULs and all; there is no way to splice
// text into a statement here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace kelvora::store::postgres {

// A statement the server refused (constraint, syntax, …).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The transaction lost a deadlock or a serialization conflict to another
// and was rolled back: running it again is safe.
struct Conflict : Error {
  using Error::Error;
};

// The connection broke: nothing more can be sent on it.
struct Lost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value for a bytea parameter.
struct Bytes {
  std::string_view data;
};

struct Null {};

class Result {
 public:
  explicit Result(pg_result* result) : result_(result) {}
  int rows() const;
  bool is_null(int row, int column) const;
  std::int64_t integer(int row, int column) const;
  std::string text(int row, int column) const;
  std::optional<std::string> optional_text(int row, int column) const;
  std::optional<std::int64_t> optional_integer(int row, int column) const;
  // The number of rows an INSERT, UPDATE or DELETE touched.
  std::int64_t affected() const;

 private:
  struct Clear {
    void operator()(pg_result* result) const;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

// Values for the parameters $1, $2, … of one statement, in order.
class Parameters {
 public:
  template <typename... Args>
  explicit Parameters(const Args&... args) {
    (add(args), ...);
  }
  void add(std::int64_t value);
  void add(int value) { add(static_cast<std::int64_t>(value)); }
  void add(bool value);
  void add(std::string_view value);
  void add(const std::string& value) { add(std::string_view(value)); }
  void add(const char* value) { add(std::string_view(value)); }
  void add(Bytes value);
  void add(Null);
  template <typename T>
  void add(const std::optional<T>& value) {
    if (value)
      add(*value);
    else
      add(Null{});
  }

 private:
  friend class Connection;
  void push(unsigned type, std::string value, bool null = false);
  std::vector<unsigned> types_;
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
  std::vector<int> formats_;
};

class Connection {
 public:
  // Throws Lost when the server cannot be reached.
  explicit Connection(const std::string& conninfo);

  template <typename... Args>
  Result query(std::string_view sql, const Args&... args) {
    return run(sql, Parameters(args...));
  }
  Result run(std::string_view sql, const Parameters& params);
  // Statements without parameters (schema set-up, transaction control).
  void exec(std::string_view sql);
  bool broken() const;

 private:
  [[noreturn]] void fail(std::string_view what, pg_result* result);

  struct Finish {
    void operator()(pg_conn* conn) const;
  };
  std::unique_ptr<pg_conn, Finish> conn_;
};

// BEGIN on construction, ROLLBACK on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace kelvora::store::postgres
