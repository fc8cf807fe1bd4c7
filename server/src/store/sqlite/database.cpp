#include "database.h"

#include "pool.h"
#include "statements.h"

namespace kelvora::store::sqlite {

namespace {

class SqliteDatabase final : public store::Database {
 public:
  explicit SqliteDatabase(std::string path) : pool_(std::move(path)) {}
  std::optional<std::int64_t> take_job(const Analyse& analyse, const Finish& finish) override;

 protected:
  void run_read(const Body& body) override {
    auto db = pool_.acquire();
    body(*statements(*db));
  }

  void run_write(const Body& body) override {
    auto db = pool_.acquire();
    Transaction tx(*db);
    body(*statements(*db));
    tx.commit();
  }

 private:
  Pool pool_;
};

std::optional<std::int64_t> SqliteDatabase::take_job(const Analyse& analyse, const Finish& finish) {
  // The text is read and analysed outside the write transaction, so the
  // write lock is held only for the writes. A second process on the same
  // file may analyse the same transcript meanwhile; whichever writes second
  // finds it no longer in "processing" and leaves it.
  auto db = pool_.acquire();
  std::int64_t id = 0;
  std::string text;
  {
    auto next = db->prepare("SELECT id, raw_text FROM transcripts WHERE status = 'processing' ORDER BY id LIMIT 1");
    if (!next.step()) return std::nullopt;
    id = next.integer(0);
    text = next.text(1);
  }
  const std::optional<Findings> found = analyse(text);

  Transaction tx(*db);
  auto waiting = db->prepare(
      "SELECT t.user_id, u.plan FROM transcripts t JOIN users u ON u.id = t.user_id"
      " WHERE t.id = ? AND t.status = 'processing'");
  waiting.with(id);
  if (!waiting.step()) return id;
  const Job job{id, waiting.integer(0), waiting.text(1)};
  waiting.run();
  finish(*statements(*db), job, found);
  tx.commit();
  return id;
}

}  // namespace

std::unique_ptr<store::Database> open_database(std::string path) {
  return std::make_unique<SqliteDatabase>(std::move(path));
}

}  // namespace kelvora::store::sqlite
