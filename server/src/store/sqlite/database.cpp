#include "database.h"

#include "statements.h"

namespace kelvora::store::sqlite {

void Database::run_read(const Body& body) {
  auto db = pool_.acquire();
  body(*statements(*db));
}

void Database::run_write(const Body& body) {
  auto db = pool_.acquire();
  Transaction tx(*db);
  body(*statements(*db));
  tx.commit();
}

std::optional<std::int64_t> Database::take_job(const Analyse& analyse, const Finish& finish) {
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

}  // namespace kelvora::store::sqlite
