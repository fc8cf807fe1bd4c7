/*
 * Puts a connection pool behind the general Database interface. Reads and writes borrow a
 * connection, wrap it in a statements object that lives for that one call, and pass it to the
 * caller's body. A read body runs without BEGIN, a write body inside a transaction that commits
 * once the body returns.
 */
#include "database.h"

#include "pool.h"
#include "schema.h"
#include "statements.h"

namespace kelvora::store::postgres {

namespace {

class PostgresDatabase final : public store::Database {
 public:
  explicit PostgresDatabase(std::string conninfo) : pool_(std::move(conninfo)) {
    auto conn = pool_.acquire();
    auto encoding = conn->query("SELECT current_setting('server_encoding')");
    // The search compares UTF-8 texts character by character through LIKE,
    // which matches them byte for byte only in a UTF-8 database.
    if (encoding.text(0, 0) != "UTF8") {
      throw Error("the database's encoding is " + encoding.text(0, 0) + "; the service needs UTF8");
    }
    migrate(*conn);
  }

  std::optional<std::int64_t> take_job(const Analyse& analyse, const Finish& finish) override;

 protected:
  void run_read(const Body& body) override {
    pool_.read([&](Connection& conn) { body(*statements(conn)); });
  }

  void run_write(const Body& body) override {
    // The pool runs the body again after a lost deadlock, so a body must be able to start over
    // without leftovers from the first run.
    pool_.write([&](Connection& conn, Transaction& tx) {
      body(*statements(conn));
      tx.commit();
    });
  }

 private:
  Pool pool_;
};

std::optional<std::int64_t> PostgresDatabase::take_job(const Analyse& analyse, const Finish& finish) {
  return pool_.write([&](Connection& conn, Transaction& tx) -> std::optional<std::int64_t> {
    auto next = conn.query(
        "SELECT t.id, t.raw_text, t.user_id, u.plan FROM transcripts t JOIN users u ON u.id = t.user_id"
        " WHERE t.status = 'processing' ORDER BY t.id LIMIT 1 FOR UPDATE OF t, u SKIP LOCKED");
    if (next.rows() == 0) return std::nullopt;
    const Job job{next.integer(0, 0), next.integer(0, 2), next.text(0, 3)};
    finish(*statements(conn), job, analyse(next.text(0, 1)));
    // A throw from analyse or finish skips this commit; the rollback leaves the transcript in
    // 'processing' for a later take_job.
    tx.commit();
    return job.id;
  });
}

}  // namespace

std::unique_ptr<store::Database> open_database(std::string conninfo) {
  return std::make_unique<PostgresDatabase>(std::move(conninfo));
}

}  // namespace kelvora::store::postgres
