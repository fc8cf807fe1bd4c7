/*
 * Sends statements through libpq and decodes what comes back. Parameters turns values into binary
 * wire form, Connection::run passes them beside the SQL text, and Result owns the reply and reads
 * its columns by position. Both exec and run hand a failed reply to fail, which picks the
 * exception type that the pool's retry rule depends on. Transaction brackets a series of such
 * calls with BEGIN and COMMIT or ROLLBACK.
 */
#include "pg.h"

#include <libpq-fe.h>

#include <bit>
#include <cstring>

#include "store/store.h"

namespace kelvora::store::postgres {

namespace {

// Type ids of the built-in types (pg_type.oid), fixed across versions.
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;

std::uint64_t swap(std::uint64_t v) { return __builtin_bswap64(v); }
std::uint32_t swap(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint16_t swap(std::uint16_t v) { return __builtin_bswap16(v); }

// Binary values come in network byte order.
template <typename T>
T big_endian(const char* data) {
  T value;
  // The result buffer need not be aligned for T, so the bytes are copied rather than read through
  // a cast pointer.
  std::memcpy(&value, data, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = swap(value);
  return value;
}

}  // namespace

void Result::Clear::operator()(pg_result* result) const { PQclear(result); }

int Result::rows() const { return PQntuples(result_.get()); }

bool Result::is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }

// Decodes by the column's own type, so callers need not know whether it is stored in 2, 4 or 8
// bytes. Rule out null first, as optional_integer does: libpq returns an empty value for it.
std::int64_t Result::integer(int row, int column) const {
  const char* data = PQgetvalue(result_.get(), row, column);
  switch (PQftype(result_.get(), column)) {
    case kInt8:
      return static_cast<std::int64_t>(big_endian<std::uint64_t>(data));
    case kInt4:
      // The cast to the signed type comes before the widening, which keeps the sign: ff ff ff fe
      // becomes -2, not 4294967294.
      return static_cast<std::int32_t>(big_endian<std::uint32_t>(data));
    case kInt2:
      return static_cast<std::int16_t>(big_endian<std::uint16_t>(data));
    case kBool:
      return data[0] != 0;
    default:
      throw Error("column " + std::to_string(column) + " is not an integer");
  }
}

std::string Result::text(int row, int column) const {
  // The explicit length keeps NUL bytes inside the value; a plain C string would end at the first
  // one.
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::optional<std::string> Result::optional_text(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

std::optional<std::int64_t> Result::optional_integer(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return integer(row, column);
}

std::int64_t Result::affected() const {
  const char* count = PQcmdTuples(result_.get());
  // libpq gives an empty string for commands that have no row count, which stoll would refuse.
  return count[0] == '\0' ? 0 : std::stoll(count);
}

void Connection::Finish::operator()(pg_conn* conn) const { PQfinish(conn); }

Connection::Connection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  // PQconnectdb returns null only when it cannot allocate the connection object; other failures
  // show in the status.
  if (!conn_) throw Lost("out of memory");
  if (PQstatus(conn_.get()) != CONNECTION_OK) throw Lost(PQerrorMessage(conn_.get()));
  // Notices (e.g. "relation already exists, skipping") are not for the log.
  PQsetNoticeProcessor(
      conn_.get(), [](void*, const char*) {}, nullptr);
  exec("SET client_encoding = 'UTF8'");
}

bool Connection::broken() const { return PQstatus(conn_.get()) != CONNECTION_OK; }

void Connection::fail(std::string_view what, pg_result* result) {
  std::string message = std::string(what) + ": " + PQerrorMessage(conn_.get());
  // The state belongs to the result, so it is compared before PQclear frees it.
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // Class 40: serialization failure (40001) or deadlock detected (40P01).
  const bool conflict = state != nullptr && std::strncmp(state, "40", 2) == 0;
  // Class 53: insufficient resources (a full disk, out of memory, too many
  // connections); they pass, so the request may be tried again later.
  const bool resources = state != nullptr && std::strncmp(state, "53", 2) == 0;
  PQclear(result);
  // The broken connection is tested first: whatever the server reported, only Lost makes the pool
  // drop its idle connections and perhaps try again.
  if (broken()) throw Lost(message);
  if (resources) throw store::Unavailable(message);
  if (conflict) throw Conflict(message);
  throw Error(message);
}

void Connection::exec(std::string_view sql) {
  // The view need not end in a NUL, but libpq takes a C string.
  std::string copy(sql);
  pg_result* result = PQexec(conn_.get(), copy.c_str());
  auto status = PQresultStatus(result);
  // From here fail owns the result and clears it before throwing.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("exec", result);
  PQclear(result);
}

void Parameters::push(unsigned type, std::string value, bool null) {
  types_.push_back(type);
  values_.push_back(std::move(value));
  // Format 1 is binary, for each parameter alike.
  nulls_.push_back(null);
  formats_.push_back(1);
}

void Parameters::add(std::int64_t value) {
  auto wire = static_cast<std::uint64_t>(value);
  // The wire wants the high byte first: 258 travels as 00 00 00 00 00 00 01 02.
  if constexpr (std::endian::native == std::endian::little) wire = swap(wire);
  std::string bytes(sizeof wire, '\0');
  std::memcpy(bytes.data(), &wire, sizeof wire);
  push(kInt8, std::move(bytes));
}

void Parameters::add(bool value) { push(kBool, std::string(1, value ? '\1' : '\0')); }

void Parameters::add(std::string_view value) { push(kText, std::string(value)); }

void Parameters::add(Bytes value) { push(kBytea, std::string(value.data)); }

// Type 0 leaves the server to infer the type from the statement.
void Parameters::add(Null) { push(0, std::string(), true); }

Result Connection::run(std::string_view sql, const Parameters& params) {
  std::string copy(sql);
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (std::size_t i = 0; i < params.values_.size(); ++i) {
    // The pointers reach into params, which outlives the call. A null pointer means SQL NULL; an
    // empty string has a non-null pointer and stays a value.
    values.push_back(params.nulls_[i] ? nullptr : params.values_[i].data());
    lengths.push_back(static_cast<int>(params.values_[i].size()));
  }
  // Oid is libpq's name for unsigned int, the type pg.h stores. The last argument asks for binary
  // results, which integer() relies on.
  pg_result* result = PQexecParams(conn_.get(), copy.c_str(), static_cast<int>(values.size()),
                                   reinterpret_cast<const Oid*>(params.types_.data()), values.data(), lengths.data(),
                                   params.formats_.data(), 1);
  auto status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("query", result);
  return Result(result);
}

Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN"); }

Transaction::~Transaction() {
  if (done_) return;
  // An exception must not leave a destructor: it would end the process.
  try {
    conn_.exec("ROLLBACK");
  } catch (const std::exception&) {
    // A broken connection has rolled back by itself.
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // Set only after COMMIT went through; if that throws, the destructor still tries a ROLLBACK.
  done_ = true;
}

}  // namespace kelvora::store::postgres
