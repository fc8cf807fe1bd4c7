/*
 * Answers the store's reads and writes with SQL on one SQLite connection. A method prepares its
 * text, binds values by position and copies the columns into plain records before the statement
 * returns to the connection's cache. Column lists and row readers are paired by position, so a
 * column added to one must be added to the other. A missing row comes back as nullopt or a
 * default, while an SQLite failure is thrown by the statement. No transaction is opened here:
 * calls that must succeed or fail together need one around them.
 */
#include "statements.h"

#include "search.h"
#include "transcripts.h"

namespace kelvora::store::sqlite {

namespace {

// SELECT list for transcript_row(), over "transcripts t LEFT JOIN categories c".
constexpr std::string_view kTranscriptColumns =
    "t.id, t.raw_text, t.source, t.status, t.suggested_category, t.created_at, t.updated_at, c.id, c.name";
// The LEFT JOIN keeps transcripts that have no category; an inner join would drop them from lists
// and lookups alike.
constexpr std::string_view kTranscriptTables = " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id";

// Indexes 0 to 8 follow kTranscriptColumns. Statement::text() turns NULL into an empty string, so
// only the suggested category, read with optional_text(), keeps "none" apart from "empty".
TranscriptRecord transcript_row(const Statement& row) {
  TranscriptRecord record{row.integer(0),       row.text(1), row.text(2), row.text(3),
                          row.optional_text(4), row.text(5), row.text(6), std::nullopt};
  // c.id is NULL when the join found no category, and the record then keeps nullopt.
  if (!row.is_null(7)) record.category = CategoryRef{row.integer(7), row.text(8)};
  return record;
}

// SELECT list for task_row(), over "tasks".
constexpr std::string_view kTaskColumns = "id, note_id, content, status, due_date, created_at";

// Reads rows of a SELECT and of an UPDATE ... RETURNING alike, as both name kTaskColumns. The note
// id and the due date may be NULL and stay optional.
TaskRecord task_row(const Statement& row) {
  return {row.integer(0), row.optional_integer(1), row.text(2), row.text(3), row.optional_text(4), row.text(5)};
}

// SELECT list for event_row(), over "calendar_events".
constexpr std::string_view kEventColumns = "id, note_id, title, start, \"end\", created_at";

// Also reads the row that insert_event() gets back from RETURNING, so stored and freshly made
// events take the same path.
EventRecord event_row(const Statement& row) {
  return {row.integer(0), row.optional_integer(1), row.text(2), row.text(3), row.text(4), row.text(5)};
}

// Takes SQL fragments only; values still go through bind(). Equal parts give an equal text, which
// is what lets the connection find the statement it already compiled.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string sql;
  for (auto part : parts) sql += part;
  return sql;
}

// Row cannot be deduced from the arguments, so callers name it. `read` has to copy what it needs,
// because the next step() replaces the current row. The query's order is kept, and no rows give an
// empty vector.
template <typename Row, typename Read>
std::vector<Row> all(Statement& rows, Read read) {
  std::vector<Row> found;
  while (rows.step()) found.push_back(read(rows));
  return found;
}

std::vector<std::string> texts(Statement& rows) {
  return all<std::string>(rows, [](const Statement& row) { return row.text(0); });
}

// nullopt means there was no row; a NULL in the column reads as 0. Callers may pass a temporary
// through with(), since it lives until the whole expression ends, and its destructor then resets
// the statement although later rows were not read.
std::optional<std::int64_t> first_integer(Statement& row) {
  if (!row.step()) return std::nullopt;
  return row.integer(0);
}

// Keeps no state between calls except the connection reference, so whatever one method leaves for
// another is in the database or in the connection's last insert id and change count.
class SqliteStatements final : public store::Statements {
 public:
  explicit SqliteStatements(Connection& db) : db_(db) {}

  // The kind test keeps a refresh token from passing as an access token. A token with expires_at
  // 1000 is good at 999 and no longer at 1000, the same edge at which forget_expired_tokens()
  // deletes it.
  std::optional<std::int64_t> access_token_user(const std::string& hash, std::int64_t now) override {
    return first_integer(db_.prepare("SELECT user_id FROM tokens WHERE hash = ? AND kind = 'access' AND expires_at > ?")
                             .with(hash, now));
  }

  // An unknown or expired token gives nullopt, which equals no user id, so the answer is false
  // without a separate test.
  bool lock_session(std::int64_t user_id, const std::string& token_hash, std::int64_t now) override {
    // The write transaction holds the whole database already.
    return access_token_user(token_hash, now) == user_id;
  }

  // Tells only whether the ticket exists; its expiry and provider are judged from what
  // spend_ticket() returns.
  bool lock_ticket_user(const std::string& ticket_hash) override {
    return first_integer(db_.prepare("SELECT 1 FROM tickets WHERE hash = ?").with(ticket_hash)).has_value();
  }

  // Nothing to do: SQLite admits one writer at a time, so a caller inside a write transaction
  // already keeps other writers out.
  void lock_refresh_token_user(const std::string&) override {}

  std::optional<std::int64_t> user_by_email(const std::string& email) override {
    return first_integer(db_.prepare("SELECT id FROM users WHERE email = ?").with(email));
  }

  // A form without a plan starts on "free", and the morning brief starts at 07:00. Columns not
  // named here take the defaults of the schema.
  std::int64_t insert_user(const SignInForm& form, const std::string& name, std::string_view provider,
                           const std::string& created_at) override {
    db_.prepare(
           "INSERT INTO users (email, name, provider, plan, calendar_connected, morning_brief_time, created_at)"
           " VALUES (?, ?, ?, ?, ?, '07:00', ?)")
        .with(form.email, name, provider, form.plan.value_or("free"), form.connect_calendar, created_at)
        .run();
    // The id belongs to the connection's latest insert, so it must be read before anything else is
    // inserted on it.
    return db_.last_insert_id();
  }

  void rename_user(std::int64_t user_id, const std::string& name) override {
    db_.prepare("UPDATE users SET name = ? WHERE id = ?").with(name, user_id).run();
  }

  void set_plan(std::int64_t user_id, const std::string& plan) override {
    db_.prepare("UPDATE users SET plan = ? WHERE id = ?").with(plan, user_id).run();
  }

  // Only ever switches the flag on; repeating the call changes nothing.
  void connect_calendar(std::int64_t user_id) override {
    db_.prepare("UPDATE users SET calendar_connected = 1 WHERE id = ?").with(user_id).run();
  }

  void forget_expired_tickets(std::int64_t now) override {
    db_.prepare("DELETE FROM tickets WHERE expires_at <= ?").with(now).run();
  }

  void insert_ticket(const std::string& hash, std::int64_t user_id, std::string_view provider,
                     std::int64_t expires_at) override {
    db_.prepare("INSERT INTO tickets (hash, user_id, provider, expires_at) VALUES (?, ?, ?, ?)")
        .with(hash, user_id, provider, expires_at)
        .run();
  }

  // Deleting and reading in one statement means a ticket can be spent once. It is gone even if it
  // has expired or the provider differs, so the caller must check the returned expiry and provider
  // flag before accepting it.
  std::optional<SpentTicket> spend_ticket(const std::string& hash, std::string_view provider) override {
    // The second parameter sits in RETURNING: the comparison with the stored provider comes back
    // as 0 or 1 and does not limit what is deleted.
    auto spent = db_.prepare("DELETE FROM tickets WHERE hash = ? RETURNING user_id, expires_at, provider = ?");
    spent.with(hash, provider);
    if (!spent.step()) return std::nullopt;
    SpentTicket ticket{spent.integer(0), spent.integer(1), spent.integer(2) != 0};
    // Steps the DELETE to its end, so an error while finishing it is thrown here; the destructor
    // ignores the result of its reset. The columns were copied first because they are gone after
    // this.
    spent.run();
    return ticket;
  }

  // Spent refresh tokens are remembered only until their own expiry; after that
  // spent_token_family() no longer knows them.
  void forget_expired_tokens(std::int64_t now) override {
    db_.prepare("DELETE FROM tokens WHERE expires_at <= ?").with(now).run();
    db_.prepare("DELETE FROM spent_refresh_tokens WHERE expires_at <= ?").with(now).run();
  }

  void insert_token(const std::string& hash, std::int64_t user_id, std::string_view kind, std::int64_t expires_at,
                    const std::string& family) override {
    db_.prepare("INSERT INTO tokens (hash, user_id, kind, expires_at, family) VALUES (?, ?, ?, ?, ?)")
        .with(hash, user_id, kind, expires_at, family)
        .run();
  }

  // The hash of an access token matches nothing and stays in place. An expired refresh token is
  // still deleted and returned, so the caller has to compare expires_at itself.
  std::optional<SpentToken> spend_refresh_token(const std::string& hash) override {
    auto spent =
        db_.prepare("DELETE FROM tokens WHERE hash = ? AND kind = 'refresh' RETURNING user_id, expires_at, family");
    spent.with(hash);
    if (!spent.step()) return std::nullopt;
    SpentToken token{spent.integer(0), spent.integer(1), spent.optional_text(2)};
    spent.run();
    return token;
  }

  // Spending a token deletes its row, so this is the record by which spent_token_family() can
  // recognise the same token when it is shown again.
  void remember_spent_token(const std::string& hash, const std::string& family, std::int64_t expires_at) override {
    db_.prepare("INSERT INTO spent_refresh_tokens (hash, family, expires_at) VALUES (?, ?, ?)")
        .with(hash, family, expires_at)
        .run();
  }

  // Expiry is not tested here: a row counts until forget_expired_tokens() removes it.
  std::optional<std::string> spent_token_family(const std::string& hash) override {
    auto row = db_.prepare("SELECT family FROM spent_refresh_tokens WHERE hash = ?");
    row.with(hash);
    if (!row.step()) return std::nullopt;
    return row.text(0);
  }

  // Without a test on kind, access and refresh tokens of the family go together. Tokens whose
  // family is NULL do not match, and the remembered spent tokens stay.
  void end_family(const std::string& family) override {
    db_.prepare("DELETE FROM tokens WHERE family = ?").with(family).run();
  }

  std::optional<UserRecord> user(std::int64_t user_id, const std::string& month) override {
    auto row = db_.prepare(
        "SELECT id, name, email, provider, plan, calendar_connected, created_at, morning_brief_time,"
        " continuous_listening_enabled, (SELECT used FROM ai_usage WHERE user_id = users.id AND month = ?)"
        " FROM users WHERE id = ?");
    // The month comes first because its placeholder, inside the subquery, stands before the user
    // id in the text.
    row.with(month, user_id);
    if (!row.step()) return std::nullopt;
    // With no usage row for the month the subquery yields NULL, which becomes 0 uses. A NULL brief
    // time stays nullopt.
    return UserRecord{row.integer(0),
                      row.text(1),
                      row.text(2),
                      row.text(3),
                      row.text(4),
                      row.integer(5) != 0,
                      row.text(6),
                      BriefSettings{row.optional_text(7), row.integer(8) != 0},
                      row.optional_integer(9).value_or(0)};
  }

  std::optional<std::string> user_name(std::int64_t user_id) override {
    auto row = db_.prepare("SELECT name FROM users WHERE id = ?");
    row.with(user_id);
    if (!row.step()) return std::nullopt;
    return row.text(0);
  }

  // An empty optional is bound as NULL and so clears the time, which brief_settings() then reports
  // as nullopt.
  void set_morning_brief_time(std::int64_t user_id, const std::optional<std::string>& time) override {
    db_.prepare("UPDATE users SET morning_brief_time = ? WHERE id = ?").with(time, user_id).run();
  }

  void set_continuous_listening(std::int64_t user_id, bool enabled) override {
    db_.prepare("UPDATE users SET continuous_listening_enabled = ? WHERE id = ?").with(enabled, user_id).run();
  }

  BriefSettings brief_settings(std::int64_t user_id) override {
    auto row = db_.prepare("SELECT morning_brief_time, continuous_listening_enabled FROM users WHERE id = ?");
    row.with(user_id);
    row.step();
    return {row.optional_text(0), row.integer(1) != 0};
  }

  void delete_user(std::int64_t user_id) override { db_.prepare("DELETE FROM users WHERE id = ?").with(user_id).run(); }

  // Reads a counter on the user's row instead of counting transcripts; an unknown user gives 0.
  // The counter is moved through count_transcripts_change(), which delete_transcript() does not
  // call.
  std::int64_t transcript_count(std::int64_t user_id) override {
    return first_integer(db_.prepare("SELECT transcript_count FROM users WHERE id = ?").with(user_id)).value_or(0);
  }

  // The change is signed and added inside SQL, so there is no gap between reading and writing the
  // count: 12 with a change of -1 becomes 11.
  void count_transcripts_change(std::int64_t user_id, std::int64_t change) override {
    db_.prepare("UPDATE users SET transcript_count = transcript_count + ? WHERE id = ?").with(change, user_id).run();
  }

  std::vector<TranscriptRecord> newest_transcripts(std::int64_t user_id, std::int64_t offset,
                                                   std::int64_t limit) override {
    // The ids of the page are chosen first and the full rows loaded only for those.
    return transcripts_with_ids(user_id, newest_transcript_ids(db_, user_id, offset, limit));
  }

  // Gives ids without loading records, so a caller can cut a page out of them and pass just that
  // part to transcripts_with_ids().
  std::vector<std::int64_t> matching_ids(std::int64_t user_id, std::string_view folded) override {
    return matching_transcripts(db_, user_id, folded);
  }

  // The result is ordered by id, newest first, whatever the order of `ids`. Repeated ids give one
  // record, and ids that are gone or belong to another user are left out, so it can be shorter
  // than the input.
  std::vector<TranscriptRecord> transcripts_with_ids(std::int64_t user_id, std::span<const std::int64_t> ids) override {
    // Needed before the size below: for no ids, 0 * 2 - 1 would wrap round to a huge length.
    if (ids.empty()) return {};
    // Starts as all commas, then every even position becomes a question mark: three ids give
    // length 5 and "?,?,?".
    std::string placeholders(ids.size() * 2 - 1, ',');
    for (std::size_t i = 0; i < ids.size(); ++i) placeholders[i * 2] = '?';
    // The text depends only on how many ids there are, so pages of equal size share one compiled
    // statement.
    auto found = db_.prepare(joined({"SELECT ", kTranscriptColumns, kTranscriptTables,
                                     " WHERE t.user_id = ? AND t.id IN (", placeholders, ") ORDER BY t.id DESC"}));
    found.bind(1, user_id);
    // Parameter 1 is the user, so ids[0] goes to parameter 2.
    for (std::size_t i = 0; i < ids.size(); ++i) found.bind(static_cast<int>(i) + 2, ids[i]);
    return all<TranscriptRecord>(found, transcript_row);
  }

  // Another user's transcript gives nullopt just like a missing one, so a caller cannot tell the
  // two apart.
  std::optional<TranscriptRecord> transcript(std::int64_t user_id, std::int64_t id) override {
    auto row =
        db_.prepare(joined({"SELECT ", kTranscriptColumns, kTranscriptTables, " WHERE t.id = ? AND t.user_id = ?"}));
    row.with(id, user_id);
    if (!row.step()) return std::nullopt;
    return transcript_row(row);
  }

  // No user is checked, so the transcript id should come from a lookup that did. The third field
  // is left empty here; tasks are read by note_tasks().
  std::optional<NoteRecord> note_of(std::int64_t transcript_id) override {
    auto note = db_.prepare("SELECT id, summary, calendar_candidate, created_at FROM notes WHERE transcript_id = ?");
    note.with(transcript_id);
    if (!note.step()) return std::nullopt;
    return NoteRecord{note.integer(0), note.text(1), {}, note.optional_text(2), note.text(3)};
  }

  std::vector<TaskRecord> note_tasks(std::int64_t note_id) override {
    auto rows = db_.prepare(joined({"SELECT ", kTaskColumns, " FROM tasks WHERE note_id = ? ORDER BY id"}));
    rows.with(note_id);
    return all<TaskRecord>(rows, task_row);
  }

  std::optional<EventRecord> note_event(std::int64_t note_id) override {
    auto row = db_.prepare(joined({"SELECT ", kEventColumns, " FROM calendar_events WHERE note_id = ?"}));
    row.with(note_id);
    if (!row.step()) return std::nullopt;
    return event_row(row);
  }

  // For each category the inner query picks the newest texts, up to the limit, and group_concat
  // joins them with spaces. A category without transcripts is still listed, its NULL read as an
  // empty text. The limit is bound first because its placeholder comes first.
  std::vector<CategoryProfile> category_profiles(std::int64_t user_id, int notes_per_category) override {
    auto rows = db_.prepare(
        "SELECT c.name, (SELECT group_concat(raw_text, ' ') FROM"
        "  (SELECT raw_text FROM transcripts WHERE category_id = c.id ORDER BY id DESC LIMIT ?))"
        " FROM categories c WHERE c.user_id = ? ORDER BY c.id");
    rows.with(notes_per_category, user_id);
    return all<CategoryProfile>(rows, [](const Statement& row) { return CategoryProfile{row.text(0), row.text(1)}; });
  }

  std::int64_t insert_transcript(std::int64_t user_id, const NewTranscript& transcript) override {
    // The qualifier is needed: inside the class the plain name would find this method and not the
    // free function.
    return sqlite::insert_transcript(db_, user_id, transcript.raw_text, transcript.source,
                                     transcript.suggested_category, transcript.created_at);
  }

  std::optional<std::string> transcript_status(std::int64_t user_id, std::int64_t id) override {
    auto row = db_.prepare("SELECT status FROM transcripts WHERE id = ? AND user_id = ?");
    row.with(id, user_id);
    if (!row.step()) return std::nullopt;
    return row.text(0);
  }

  // Finds or creates. "Market" followed by "market", both folded to "market", give the same id,
  // and the first spelling stays as the name.
  std::int64_t category_named(std::int64_t user_id, const std::string& name, const std::string& folded) override {
    db_.prepare(
           "INSERT INTO categories (user_id, name, folded_name) VALUES (?, ?, ?)"
           " ON CONFLICT (user_id, folded_name) DO NOTHING")
        .with(user_id, name, folded)
        .run();
    // Selected again because a skipped insert sets no new last insert id. The row exists either
    // way, so the result is dereferenced unchecked; that holds while both statements run in one
    // transaction.
    return *first_integer(
        db_.prepare("SELECT id FROM categories WHERE user_id = ? AND folded_name = ?").with(user_id, folded));
  }

  // Filing also puts the transcript back to 'processing', to be moved on by
  // set_transcript_status(). The id is not checked against a user.
  void file_transcript(std::int64_t id, std::int64_t category_id, const std::string& updated_at) override {
    db_.prepare("UPDATE transcripts SET category_id = ?, status = 'processing', updated_at = ? WHERE id = ?")
        .with(category_id, updated_at, id)
        .run();
  }

  bool delete_transcript(std::int64_t user_id, std::int64_t id) override {
    db_.prepare("DELETE FROM transcripts WHERE id = ? AND user_id = ?").with(id, user_id).run();
    // changes() speaks of the latest write on the connection, so it must be read right after it.
    // Zero means the id is missing or is another user's.
    return db_.changes() > 0;
  }

  // Takes answers strictly newer than `since`, while forget_keys() deletes those at or before its
  // bound; with the same cutoff each answer falls on exactly one side.
  std::optional<StoredAnswer> kept_answer(std::int64_t user_id, const std::string& key, std::int64_t since) override {
    auto row =
        db_.prepare("SELECT status, body FROM idempotency_keys WHERE user_id = ? AND key = ? AND created_at > ?");
    row.with(user_id, key, since);
    if (!row.step()) return std::nullopt;
    return StoredAnswer{static_cast<int>(row.integer(0)), row.text(1)};
  }

  // A row that clashes on a unique key is replaced, so an old answer not yet forgotten does not
  // block the new one.
  void keep_answer(std::int64_t user_id, const std::string& key, std::int64_t now,
                   const StoredAnswer& answer) override {
    db_.prepare(
           "INSERT OR REPLACE INTO idempotency_keys (user_id, key, created_at, status, body) VALUES (?, ?, ?, ?, ?)")
        .with(user_id, key, now, answer.status, answer.body)
        .run();
  }

  void forget_keys(std::int64_t user_id, std::int64_t until) override {
    db_.prepare("DELETE FROM idempotency_keys WHERE user_id = ? AND created_at <= ?").with(user_id, until).run();
  }

  std::vector<TaskRecord> tasks(std::int64_t user_id, const std::string& status) override {
    // Numbered parameters let the status be used twice but bound once. Tasks without a note sort
    // as note 0, so notes 9, 4 and none come out in that order, and within a note by id.
    auto rows = db_.prepare(joined({"SELECT ", kTaskColumns,
                                    " FROM tasks WHERE user_id = ?1 AND (?2 = '' OR status = ?2)"
                                    " ORDER BY coalesce(note_id, 0) DESC, id"}));
    rows.with(user_id, status);
    return all<TaskRecord>(rows, task_row);
  }

  // Updates and reads back in one statement, so the record shows the task as stored. nullopt means
  // that the user has no such task.
  std::optional<TaskRecord> set_task_status(std::int64_t user_id, std::int64_t id, const std::string& status) override {
    auto row =
        db_.prepare(joined({"UPDATE tasks SET status = ? WHERE id = ? AND user_id = ? RETURNING ", kTaskColumns}));
    row.with(status, id, user_id);
    if (!row.step()) return std::nullopt;
    TaskRecord task = task_row(row);
    row.run();
    return task;
  }

  std::int64_t pending_task_count(std::int64_t user_id) override {
    // count(*) without GROUP BY yields one row even when nothing matches, so the dereference
    // always has a value.
    return *first_integer(
        db_.prepare("SELECT count(*) FROM tasks WHERE user_id = ? AND status = 'pending'").with(user_id));
  }

  // Sorts as tasks() does, so the limit keeps the tasks that come first in that list.
  std::vector<std::string> pending_tasks(std::int64_t user_id, int limit) override {
    auto rows = db_.prepare(
        "SELECT content FROM tasks WHERE user_id = ? AND status = 'pending' ORDER BY coalesce(note_id, 0) DESC, id"
        " LIMIT ?");
    rows.with(user_id, limit);
    return texts(rows);
  }

  // The filter applies before the limit, so skipped notes do not use up places.
  std::vector<std::string> newest_summaries(std::int64_t user_id, int limit) override {
    auto rows = db_.prepare("SELECT summary FROM notes WHERE user_id = ? AND summary != '' ORDER BY id DESC LIMIT ?");
    rows.with(user_id, limit);
    return texts(rows);
  }

  bool calendar_connected(std::int64_t user_id) override {
    return first_integer(db_.prepare("SELECT calendar_connected FROM users WHERE id = ?").with(user_id)).value_or(0) !=
           0;
  }

  // The first ten characters of start are compared as text, so "YYYY-MM-DDTHH:MM" matches
  // "YYYY-MM-DD" and no time zone is converted. Events with equal starts are ordered by id.
  std::vector<EventRecord> events_on(std::int64_t user_id, const std::string& date) override {
    auto rows = db_.prepare(joined({"SELECT ", kEventColumns,
                                    " FROM calendar_events WHERE user_id = ? AND substr(start, 1, 10) = ?"
                                    " ORDER BY start, id"}));
    rows.with(user_id, date);
    return all<EventRecord>(rows, event_row);
  }

  // The outer row proves that the note exists and is the user's: no such note gives nullopt, a
  // note without events gives 0. A plain count would give 0 for both.
  std::optional<std::int64_t> note_event_count(std::int64_t user_id, std::int64_t note_id) override {
    return first_integer(db_.prepare("SELECT (SELECT count(*) FROM calendar_events WHERE note_id = notes.id) FROM notes"
                                     " WHERE id = ? AND user_id = ?")
                             .with(note_id, user_id));
  }

  EventRecord insert_event(std::int64_t user_id, const NewEvent& event) override {
    auto row =
        db_.prepare(joined({"INSERT INTO calendar_events (user_id, note_id, title, start, \"end\", created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?) RETURNING ",
                            kEventColumns}));
    row.with(user_id, event.note_id, event.title, event.start, event.end, event.created_at);
    // Inserting one row returns one row and a failure throws, so the result of step() needs no
    // test.
    row.step();
    EventRecord made = event_row(row);
    row.run();
    return made;
  }

  std::int64_t ai_used(std::int64_t user_id, const std::string& month) override {
    return first_integer(db_.prepare("SELECT used FROM ai_usage WHERE user_id = ? AND month = ?").with(user_id, month))
        .value_or(0);
  }

  // The month's first use inserts a row with 1 and later ones add to it, so 1 becomes 2. No quota
  // is enforced here; ai_used() supplies the number to compare.
  void count_ai_use(std::int64_t user_id, const std::string& month) override {
    db_.prepare(
           "INSERT INTO ai_usage (user_id, month, used) VALUES (?, ?, 1)"
           " ON CONFLICT (user_id, month) DO UPDATE SET used = used + 1")
        .with(user_id, month)
        .run();
  }

  // Stores the summary and the calendar candidate only. Tasks are added through insert_task() with
  // the id returned here.
  std::int64_t insert_note(std::int64_t transcript_id, std::int64_t user_id, const Findings& found,
                           const std::string& now) override {
    db_.prepare(
           "INSERT INTO notes (transcript_id, user_id, summary, calendar_candidate, created_at) VALUES (?, ?, ?, ?, ?)")
        .with(transcript_id, user_id, found.summary, found.calendar_candidate, now)
        .run();
    return db_.last_insert_id();
  }

  // New tasks start as 'pending', the status that pending_tasks() and pending_task_count() look
  // for.
  void insert_task(std::int64_t user_id, std::int64_t note_id, const analysis::TaskDraft& task,
                   const std::string& now) override {
    db_.prepare(
           "INSERT INTO tasks (user_id, note_id, content, status, due_date, created_at)"
           " VALUES (?, ?, ?, 'pending', ?, ?)")
        .with(user_id, note_id, task.content, task.due_date, now)
        .run();
  }

  // Matches by id alone, so the caller must already know that the transcript is the right user's.
  void set_transcript_status(std::int64_t id, const char* status, const std::string& now) override {
    db_.prepare("UPDATE transcripts SET status = ?, updated_at = ? WHERE id = ?").with(status, now, id).run();
  }

 private:
  Connection& db_;
};

}  // namespace

// The returned object refers to `db` without owning it, so the connection has to outlive it.
std::unique_ptr<store::Statements> statements(Connection& db) { return std::make_unique<SqliteStatements>(db); }

}  // namespace kelvora::store::sqlite
