#include "schema.h"

#include <array>
#include <string>

namespace kelvora::store::sqlite {

namespace {

// Each entry moves the schema one version up; entries are never edited once
// released, new changes are appended.
constexpr std::array kMigrations = {
    R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  provider TEXT NOT NULL,
  plan TEXT NOT NULL DEFAULT 'free',
  calendar_connected INTEGER NOT NULL DEFAULT 0,
  morning_brief_time TEXT,
  continuous_listening_enabled INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE tickets (
  hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')),
  expires_at INTEGER NOT NULL
);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE TABLE categories (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL,
  UNIQUE (user_id, folded_name)
);
CREATE TABLE transcripts (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  raw_text TEXT NOT NULL,
  source TEXT NOT NULL,
  status TEXT NOT NULL,
  category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL,
  suggested_category TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX transcripts_user ON transcripts(user_id, id);
CREATE INDEX transcripts_category ON transcripts(category_id);
-- The folded note texts apart from the wide transcript rows, clustered by
-- user, so a search reads one user's texts and nothing else.
CREATE TABLE transcript_search (
  user_id INTEGER NOT NULL,
  transcript_id INTEGER NOT NULL REFERENCES transcripts(id) ON DELETE CASCADE,
  folded_text TEXT NOT NULL,
  PRIMARY KEY (user_id, transcript_id)
) WITHOUT ROWID;
CREATE INDEX transcript_search_transcript ON transcript_search(transcript_id);
CREATE TABLE notes (
  id INTEGER PRIMARY KEY,
  transcript_id INTEGER NOT NULL UNIQUE REFERENCES transcripts(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  summary TEXT NOT NULL,
  calendar_candidate TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX notes_user ON notes(user_id, id);
CREATE TABLE tasks (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  note_id INTEGER REFERENCES notes(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'completed')),
  due_date TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX tasks_user ON tasks(user_id, status);
CREATE INDEX tasks_note ON tasks(note_id);
CREATE TABLE calendar_events (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  note_id INTEGER UNIQUE REFERENCES notes(id) ON DELETE SET NULL,
  title TEXT NOT NULL,
  start TEXT NOT NULL,
  "end" TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX calendar_events_user ON calendar_events(user_id, start);
CREATE TABLE ai_usage (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  month TEXT NOT NULL,
  used INTEGER NOT NULL,
  PRIMARY KEY (user_id, month)
);
)sql",
    R"sql(
-- A trigram index over the folded texts: a search of three or more characters
-- reads only the notes that hold all its trigrams, not every note of the user.
-- Contentless: the texts stay in transcript_search, which keeps it in step.
CREATE VIRTUAL TABLE transcript_trigrams USING fts5(
  folded_text, content = '', tokenize = 'trigram case_sensitive 1'
);
INSERT INTO transcript_trigrams (rowid, folded_text) SELECT transcript_id, trigram_text(folded_text) FROM transcript_search;
CREATE TRIGGER transcript_search_indexed AFTER INSERT ON transcript_search BEGIN
  INSERT INTO transcript_trigrams (rowid, folded_text) VALUES (new.transcript_id, trigram_text(new.folded_text));
END;
CREATE TRIGGER transcript_search_unindexed AFTER DELETE ON transcript_search BEGIN
  INSERT INTO transcript_trigrams (transcript_trigrams, rowid, folded_text)
    VALUES ('delete', old.transcript_id, trigram_text(old.folded_text));
END;
-- The number of each user's notes, kept by triggers, so a page of the list
-- does not count them all.
ALTER TABLE users ADD COLUMN transcript_count INTEGER NOT NULL DEFAULT 0;
UPDATE users SET transcript_count = (SELECT count(*) FROM transcripts WHERE user_id = users.id);
CREATE TRIGGER transcripts_counted AFTER INSERT ON transcripts BEGIN
  UPDATE users SET transcript_count = transcript_count + 1 WHERE id = new.user_id;
END;
CREATE TRIGGER transcripts_uncounted AFTER DELETE ON transcripts BEGIN
  UPDATE users SET transcript_count = transcript_count - 1 WHERE id = old.user_id;
END;
)sql",
    R"sql(
-- Each user's transcripts in id order, cut into runs of about 1,000: a run
-- holds the user's transcripts from its first_id up to the next run's, and
-- counts those still there. A page of the list walks the runs (a hundred at
-- 100,000 notes) and then at most one run of the index, instead of every
-- entry before the page. A deletion only lowers one count.
CREATE TABLE transcript_runs (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  first_id INTEGER NOT NULL,
  kept INTEGER NOT NULL,
  added INTEGER NOT NULL,
  PRIMARY KEY (user_id, first_id)
) WITHOUT ROWID;
INSERT INTO transcript_runs (user_id, first_id, kept, added)
  SELECT user_id, min(id), count(*), count(*) FROM (
    SELECT user_id, id, (row_number() OVER (PARTITION BY user_id ORDER BY id) - 1) / 1000 AS run FROM transcripts)
  GROUP BY user_id, run;
-- A new transcript joins the run whose range holds its id. A new run starts
-- when there is none, or when that run is the user's last and has taken its
-- 1,000. (An id is normally above all others; one freed at the top can come
-- back, and still lands in the run that covers it.)
CREATE TRIGGER transcript_runs_added AFTER INSERT ON transcripts BEGIN
  INSERT INTO transcript_runs (user_id, first_id, kept, added)
    SELECT new.user_id, new.id, 0, 0 WHERE NOT EXISTS (
      SELECT 1 FROM transcript_runs r
      WHERE r.user_id = new.user_id
        AND r.first_id = (SELECT max(first_id) FROM transcript_runs WHERE user_id = new.user_id AND first_id <= new.id)
        AND (r.added < 1000 OR EXISTS (
          SELECT 1 FROM transcript_runs WHERE user_id = new.user_id AND first_id > r.first_id)));
  UPDATE transcript_runs SET kept = kept + 1, added = added + 1
    WHERE user_id = new.user_id
      AND first_id = (SELECT max(first_id) FROM transcript_runs WHERE user_id = new.user_id AND first_id <= new.id);
END;
CREATE TRIGGER transcript_runs_removed AFTER DELETE ON transcripts BEGIN
  UPDATE transcript_runs SET kept = kept - 1
    WHERE user_id = old.user_id
      AND first_id = (SELECT max(first_id) FROM transcript_runs WHERE user_id = old.user_id AND first_id <= old.id);
END;
)sql",
    R"sql(
-- The lower-casing once left Ĳ, Ĵ, Ķ and Ÿ as they were: fold the stored
-- texts again. Search rows go out and back in, so the triggers keep the
-- trigram index in step; a category whose new folded name another one of
-- the user's already has keeps its old one.
CREATE TEMP TABLE refolded AS
  SELECT s.user_id, s.transcript_id, fold_text(t.raw_text) AS folded_text
  FROM transcript_search s JOIN transcripts t ON t.id = s.transcript_id
  WHERE s.folded_text IS NOT fold_text(t.raw_text);
DELETE FROM transcript_search WHERE transcript_id IN (SELECT transcript_id FROM refolded);
INSERT INTO transcript_search (user_id, transcript_id, folded_text)
  SELECT user_id, transcript_id, folded_text FROM refolded;
DROP TABLE refolded;
UPDATE OR IGNORE categories SET folded_name = fold_text(name) WHERE folded_name IS NOT fold_text(name);
)sql",
    R"sql(
-- The tokens of one sign-in share a family, passed on at every refresh. A
-- spent refresh token is remembered (hashed) with its family until it would
-- have expired, so one that comes back ends the family. Tokens issued before
-- have none and are left to expire.
ALTER TABLE tokens ADD COLUMN family TEXT;
CREATE INDEX tokens_family ON tokens(family);
CREATE TABLE spent_refresh_tokens (
  hash TEXT PRIMARY KEY,
  family TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
)sql",
    R"sql(
-- The Idempotency-Key of each note a user posted in the last day, with the
-- answer that post got: a repeat gets the same answer and makes no note.
CREATE TABLE idempotency_keys (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  status INTEGER NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY (user_id, key)
) WITHOUT ROWID;
)sql",
    R"sql(
-- The analysis work waits in the table: each worker looks for the oldest
-- transcript in "processing".
CREATE INDEX transcripts_processing ON transcripts(id) WHERE status = 'processing';
)sql",
    R"sql(
-- An id freed at the top of the table comes back: when it is the first id of
-- the user's last run, and that run has taken its 1,000, the new transcript
-- joins that run rather than start one under the same first id (which failed
-- the insert, and with it the post).
DROP TRIGGER transcript_runs_added;
CREATE TRIGGER transcript_runs_added AFTER INSERT ON transcripts BEGIN
  INSERT INTO transcript_runs (user_id, first_id, kept, added)
    SELECT new.user_id, new.id, 0, 0 WHERE NOT EXISTS (
      SELECT 1 FROM transcript_runs r
      WHERE r.user_id = new.user_id
        AND r.first_id = (SELECT max(first_id) FROM transcript_runs WHERE user_id = new.user_id AND first_id <= new.id)
        AND (r.added < 1000 OR r.first_id = new.id OR EXISTS (
          SELECT 1 FROM transcript_runs WHERE user_id = new.user_id AND first_id > r.first_id)));
  UPDATE transcript_runs SET kept = kept + 1, added = added + 1
    WHERE user_id = new.user_id
      AND first_id = (SELECT max(first_id) FROM transcript_runs WHERE user_id = new.user_id AND first_id <= new.id);
END;
)sql",
    R"sql(
-- Each user's transcript count is kept by the store's own writes, beside
-- the insert or deletion, as in PostgreSQL; the triggers that kept it go.
-- The counts they kept stay; they are counted once more all the same.
DROP TRIGGER transcripts_counted;
DROP TRIGGER transcripts_uncounted;
UPDATE users SET transcript_count = (SELECT count(*) FROM transcripts WHERE user_id = users.id);
)sql",
};

int current_version(Connection& db) {
  auto stmt = db.prepare("PRAGMA user_version");
  stmt.step();
  return static_cast<int>(stmt.integer(0));
}

}  // namespace

// The version is simply the number of scripts, so appending one to kMigrations raises it with no
// other constant to update. With the seven entries above it is 7, and the last script to run is
// the one at index 6. Removing or reordering entries would change what the numbers stored in
// existing databases mean.
int schema_version() { return static_cast<int>(kMigrations.size()); }

void migrate(Connection& db, int target) {
  if (target < 0 || target > schema_version()) target = schema_version();
  int found = current_version(db);
  if (found > schema_version()) {
    throw Error("database schema version " + std::to_string(found) + " is newer than this server's " +
                std::to_string(schema_version()));
  }
  for (int version = found; version < target; ++version) {
    Transaction tx(db);
    // Another process starting on the same file may have moved on meanwhile:
    // the version is read again under the write lock.
    version = current_version(db);
    if (version >= target) break;
    db.exec(kMigrations[static_cast<std::size_t>(version)]);
    // PRAGMA takes no bound parameters; the value is our own loop counter.
    db.exec("PRAGMA user_version = " + std::to_string(version + 1));
    tx.commit();
  }
}

}  // namespace kelvora::store::sqlite
