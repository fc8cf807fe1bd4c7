// Texts that come from users are bytea (Bytes) both ways, so NULs and any
// bytes come back as they went in.
#include "statements.h"

#include <kelvora/server/text/turkish.h>

#include "search_text.h"

namespace kelvora::store::postgres {

namespace {

// SELECT list for transcript_row(), over "transcripts t LEFT JOIN categories c".
constexpr std::string_view kTranscriptColumns =
    "t.id, t.raw_text, t.source, t.status, t.suggested_category, t.created_at, t.updated_at, c.id, c.name";
// The LEFT JOIN keeps transcripts that have no category yet; c.id and c.name are then null.
constexpr std::string_view kTranscriptTables = " FROM transcripts t LEFT JOIN categories c ON c.id = t.category_id";

// Reads by position, so the numbers here and the order of kTranscriptColumns must change together.
TranscriptRecord transcript_row(const Result& rows, int row) {
  TranscriptRecord record{rows.integer(row, 0),       rows.text(row, 1), rows.text(row, 2), rows.text(row, 3),
                          rows.optional_text(row, 4), rows.text(row, 5), rows.text(row, 6), std::nullopt};
  // Column 7 is c.id, null when the join found no category; the record's category then stays
  // unset.
  if (!rows.is_null(row, 7)) record.category = CategoryRef{rows.integer(row, 7), rows.text(row, 8)};
  return record;
}

// SELECT list for task_row(), over "tasks".
constexpr std::string_view kTaskColumns = "id, note_id, content, status, due_date, created_at";

// Follows the order of kTaskColumns. A task may lack a note and a due date, so those two columns
// are read as optional.
TaskRecord task_row(const Result& rows, int row) {
  return {rows.integer(row, 0), rows.optional_integer(row, 1), rows.text(row, 2),
          rows.text(row, 3),    rows.optional_text(row, 4),    rows.text(row, 5)};
}

// SELECT list for event_row(), over "calendar_events".
constexpr std::string_view kEventColumns = "id, note_id, title, start, \"end\", created_at";

// Follows the order of kEventColumns, where "end" is quoted because END is a reserved word in
// PostgreSQL.
EventRecord event_row(const Result& rows, int row) {
  return {rows.integer(row, 0), rows.optional_integer(row, 1), rows.text(row, 2), rows.text(row, 3), rows.text(row, 4),
          rows.text(row, 5)};
}

// Joins fixed pieces of SQL and numbered placeholders. Values do not belong in here: they are
// bound as parameters.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string sql;
  for (auto part : parts) sql += part;
  return sql;
}

// Calls read once per row in the order the server sent them, so a statement's ORDER BY carries
// over to the vector.
template <typename Row, typename Read>
std::vector<Row> all(const Result& rows, Read read) {
  std::vector<Row> found;
  found.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) found.push_back(read(rows, i));
  return found;
}

std::vector<std::string> texts(const Result& rows) {
  return all<std::string>(rows, [](const Result& r, int i) { return r.text(i, 0); });
}

// Tells a missing row from a value, which lets callers choose their own default with value_or. It
// does not test column 0 for null. A boolean column works too, read as 0 or 1.
std::optional<std::int64_t> first_integer(const Result& rows) {
  if (rows.rows() == 0) return std::nullopt;
  return rows.integer(0, 0);
}

std::optional<std::string> first_text(const Result& rows) {
  if (rows.rows() == 0) return std::nullopt;
  return rows.text(0, 0);
}

// The result only views the string inside the argument, so that optional must outlive the query it
// is bound to.
std::optional<Bytes> bytes(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Bytes{*text};
}

// Carries out the store's statements on one borrowed connection and opens no transaction itself.
// Under run_write they share the transaction begun by the pool; under run_read each statement
// stands alone. Methods that take a row lock therefore need run_write, since the lock would
// otherwise end with its statement.
class PostgresStatements final : public store::Statements {
 public:
  explicit PostgresStatements(Connection& conn) : conn_(conn) {}

  std::optional<std::int64_t> access_token_user(const std::string& hash, std::int64_t now) override {
    // A token is good strictly before its expiry: with expires_at 1000 it works at 999 and no
    // longer at 1000. forget_expired_tokens uses the opposite test, so it deletes no token that
    // would still pass here.
    return first_integer(
        conn_.query("SELECT user_id FROM tokens WHERE hash = $1 AND kind = 'access' AND expires_at > $2", hash, now));
  }

  // Checks the access token and locks the user's row in one statement. False means that the user
  // is gone or the token is unknown, expired, of another kind or another user's, and that nothing
  // was locked.
  bool lock_session(std::int64_t user_id, const std::string& token_hash, std::int64_t now) override {
    return conn_
               .query(
                   "SELECT 1 FROM users u WHERE u.id = $1 AND EXISTS (SELECT 1 FROM tokens t WHERE t.hash = $2"
                   " AND t.user_id = u.id AND t.kind = 'access' AND t.expires_at > $3) FOR UPDATE",
                   user_id, token_hash, now)
               .rows() == 1;
  }

  // Reads the ticket without locking it, then locks its user, which keeps the order of user row
  // first, ticket row second. The ticket may be spent by someone else while this waits, so true
  // does not mean it is still there: spend_ticket decides that.
  bool lock_ticket_user(const std::string& ticket_hash) override {
    auto owner = first_integer(conn_.query("SELECT user_id FROM tickets WHERE hash = $1", ticket_hash));
    return owner && lock_user(*owner);
  }

  // Returns nothing because an unknown hash is not yet an answer: the token may have been spent
  // before. The caller learns which from spend_refresh_token and spent_token_family.
  void lock_refresh_token_user(const std::string& token_hash) override {
    auto owner =
        first_integer(conn_.query("SELECT user_id FROM tokens WHERE hash = $1 AND kind = 'refresh'", token_hash));
    if (owner) lock_user(*owner);
  }

  // The lock holds the found row for the updates that follow. When there is no row, nothing is
  // locked, so another sign-in can still insert the same e-mail; insert_user handles that case.
  std::optional<std::int64_t> user_by_email(const std::string& email) override {
    return first_integer(conn_.query("SELECT id FROM users WHERE email = $1 FOR UPDATE", Bytes{email}));
  }

  // ON CONFLICT DO NOTHING waits for a concurrent insert of the same e-mail and, if that one
  // commits, returns no row instead of an error. A form without a plan starts on "free".
  std::int64_t insert_user(const SignInForm& form, const std::string& name, std::string_view provider,
                           const std::string& created_at) override {
    auto made = first_integer(conn_.query(
        "INSERT INTO users (email, name, provider, plan, calendar_connected, morning_brief_time, created_at)"
        " VALUES ($1, $2, $3, $4, $5, '07:00', $6) ON CONFLICT (email) DO NOTHING RETURNING id",
        Bytes{form.email}, Bytes{name}, provider, form.plan.value_or("free"), form.connect_calendar, created_at));
    // Run again: the second of two first sign-ins finds the first's row.
    if (!made) throw Conflict("a user with this e-mail was made meanwhile");
    return *made;
  }

  void rename_user(std::int64_t user_id, const std::string& name) override {
    conn_.query("UPDATE users SET name = $1 WHERE id = $2", Bytes{name}, user_id);
  }

  void set_plan(std::int64_t user_id, const std::string& plan) override {
    conn_.query("UPDATE users SET plan = $1 WHERE id = $2", plan, user_id);
  }

  // Only ever sets the flag, so a repeated call changes nothing.
  void connect_calendar(std::int64_t user_id) override {
    conn_.query("UPDATE users SET calendar_connected = true WHERE id = $1", user_id);
  }

  void forget_expired_tickets(std::int64_t now) override {
    conn_.query("DELETE FROM tickets WHERE expires_at <= $1", now);
  }

  void insert_ticket(const std::string& hash, std::int64_t user_id, std::string_view provider,
                     std::int64_t expires_at) override {
    conn_.query("INSERT INTO tickets (hash, user_id, provider, expires_at) VALUES ($1, $2, $3, $4)", hash, user_id,
                provider, expires_at);
  }

  // Deleting and reading in one statement makes the ticket single-use: of two concurrent calls,
  // the second waits for the row and then finds none. Expiry and provider are not part of the
  // WHERE clause, so a late or mismatched use spends the ticket as well. The caller must test both
  // returned values before it issues anything.
  std::optional<SpentTicket> spend_ticket(const std::string& hash, std::string_view provider) override {
    auto spent =
        conn_.query("DELETE FROM tickets WHERE hash = $1 RETURNING user_id, expires_at, provider = $2", hash, provider);
    if (spent.rows() == 0) return std::nullopt;
    // The comparison with the provider comes back as a boolean column, which integer() reads as 0
    // or 1.
    return SpentTicket{spent.integer(0, 0), spent.integer(0, 1), spent.integer(0, 2) != 0};
  }

  // Clears both tables by the same clock value. A spent token is remembered until its own
  // expires_at, so reuse can be recognised up to then.
  void forget_expired_tokens(std::int64_t now) override {
    conn_.query("DELETE FROM tokens WHERE expires_at <= $1", now);
    conn_.query("DELETE FROM spent_refresh_tokens WHERE expires_at <= $1", now);
  }

  // Takes the hash, not the token itself. The family links tokens that end_family later removes
  // together.
  void insert_token(const std::string& hash, std::int64_t user_id, std::string_view kind, std::int64_t expires_at,
                    const std::string& family) override {
    conn_.query("INSERT INTO tokens (hash, user_id, kind, expires_at, family) VALUES ($1, $2, $3, $4, $5)", hash,
                user_id, kind, expires_at, family);
  }

  // Works like spend_ticket: whoever deletes the row has the token. The kind test keeps an access
  // token's hash from being spent here. Expiry is returned unchecked, and the family is optional
  // because the column may be null.
  std::optional<SpentToken> spend_refresh_token(const std::string& hash) override {
    auto spent = conn_.query(
        "DELETE FROM tokens WHERE hash = $1 AND kind = 'refresh' RETURNING user_id, expires_at, family", hash);
    if (spent.rows() == 0) return std::nullopt;
    return SpentToken{spent.integer(0, 0), spent.integer(0, 1), spent.optional_text(0, 2)};
  }

  void remember_spent_token(const std::string& hash, const std::string& family, std::int64_t expires_at) override {
    conn_.query("INSERT INTO spent_refresh_tokens (hash, family, expires_at) VALUES ($1, $2, $3)", hash, family,
                expires_at);
  }

  // A hit means that this refresh token was already exchanged once, which is the sign for the
  // caller to end its family. No hit means the hash is unknown or its record has expired.
  std::optional<std::string> spent_token_family(const std::string& hash) override {
    return first_text(conn_.query("SELECT family FROM spent_refresh_tokens WHERE hash = $1", hash));
  }

  // Has no test on kind, so access and refresh tokens go together. The records in
  // spent_refresh_tokens stay, and a further reuse is still recognised.
  void end_family(const std::string& family) override { conn_.query("DELETE FROM tokens WHERE family = $1", family); }

  // The inner SELECT gives null when the user has no ai_usage row for the month, which value_or
  // turns into 0. As a subquery, it cannot make the user's row vanish the way an inner join would.
  std::optional<UserRecord> user(std::int64_t user_id, const std::string& month) override {
    auto row = conn_.query(
        "SELECT id, name, email, provider, plan, calendar_connected, created_at, morning_brief_time,"
        " continuous_listening_enabled, (SELECT used FROM ai_usage WHERE user_id = users.id AND month = $1)"
        " FROM users WHERE id = $2",
        month, user_id);
    if (row.rows() == 0) return std::nullopt;
    return UserRecord{row.integer(0, 0),
                      row.text(0, 1),
                      row.text(0, 2),
                      row.text(0, 3),
                      row.text(0, 4),
                      row.integer(0, 5) != 0,
                      row.text(0, 6),
                      BriefSettings{row.optional_text(0, 7), row.integer(0, 8) != 0},
                      row.optional_integer(0, 9).value_or(0)};
  }

  std::optional<std::string> user_name(std::int64_t user_id) override {
    return first_text(conn_.query("SELECT name FROM users WHERE id = $1", user_id));
  }

  // No time is stored as NULL, and brief_settings gives it back as an empty optional.
  void set_morning_brief_time(std::int64_t user_id, const std::optional<std::string>& time) override {
    conn_.query("UPDATE users SET morning_brief_time = $1 WHERE id = $2", time, user_id);
  }

  void set_continuous_listening(std::int64_t user_id, bool enabled) override {
    conn_.query("UPDATE users SET continuous_listening_enabled = $1 WHERE id = $2", enabled, user_id);
  }

  // Reads row 0 directly, so the user must exist when this is called.
  BriefSettings brief_settings(std::int64_t user_id) override {
    auto row = conn_.query("SELECT morning_brief_time, continuous_listening_enabled FROM users WHERE id = $1", user_id);
    return {row.optional_text(0, 0), row.integer(0, 1) != 0};
  }

  void delete_user(std::int64_t user_id) override { conn_.query("DELETE FROM users WHERE id = $1", user_id); }

  // Reads a counter kept in the user's row instead of counting transcripts. The INSERT in
  // insert_transcript and the DELETE in delete_transcript do not mention it, so
  // count_transcripts_change belongs in the same transaction as either of them.
  std::int64_t transcript_count(std::int64_t user_id) override {
    return first_integer(conn_.query("SELECT transcript_count FROM users WHERE id = $1", user_id)).value_or(0);
  }

  // The sum is done by the database on the current row, so concurrent changes add up. With a count
  // of 5, a change of -1 leaves 4.
  void count_transcripts_change(std::int64_t user_id, std::int64_t change) override {
    conn_.query("UPDATE users SET transcript_count = transcript_count + $1 WHERE id = $2", change, user_id);
  }

  // Offset 20 with limit 10 gives the 21st to the 30th newest. The limit is bound as $2 and the
  // offset as $3, the other way round from the arguments.
  std::vector<TranscriptRecord> newest_transcripts(std::int64_t user_id, std::int64_t offset,
                                                   std::int64_t limit) override {
    // The (user_id, id) index, read newest first.
    return all<TranscriptRecord>(conn_.query(joined({"SELECT ", kTranscriptColumns, kTranscriptTables,
                                                     " WHERE t.user_id = $1 ORDER BY t.id DESC LIMIT $2 OFFSET $3"}),
                                             user_id, limit, offset),
                                 transcript_row);
  }

  // Returns ids alone, newest first; transcripts_with_ids reads the records for those wanted. The
  // search text must be folded as text::fold folds the stored ones, or equal words will not meet.
  // LIKE is never true for a null trigram_text, so the two arms cannot both return a transcript
  // and UNION ALL needs no removal of duplicates. For "50%" the pattern bound is "%50\%%".
  std::vector<std::int64_t> matching_ids(std::int64_t user_id, std::string_view folded) override {
    // Texts the index reads as they are go through it (LIKE over the
    // trigrams, checked against the text); the others are compared byte for
    // byte. Two arms rather than one OR, so the first can go through the
    // trigram index (and the second through the partial index of the few
    // texts that are not UTF-8).
    auto rows = indexable(folded)
                    ? conn_.query(
                          "SELECT id FROM transcripts WHERE user_id = $1 AND trigram_text LIKE $2"
                          " UNION ALL SELECT id FROM transcripts WHERE user_id = $1 AND trigram_text IS NULL"
                          " AND position($3 IN folded_text) > 0 ORDER BY id DESC",
                          user_id, contains_pattern(folded), Bytes{folded})
                    : conn_.query(
                          "SELECT id FROM transcripts WHERE user_id = $1 AND position($2 IN folded_text) > 0"
                          " ORDER BY id DESC",
                          user_id, Bytes{folded});
    return all<std::int64_t>(rows, [](const Result& r, int i) { return r.integer(i, 0); });
  }

  // The answer is ordered by id, not by the order of ids. Unknown ids and those of other users are
  // left out, and a repeated id yields one record. A statement takes at most 65535 parameters, one
  // of which is the user, so longer lists must be split by the caller.
  std::vector<TranscriptRecord> transcripts_with_ids(std::int64_t user_id, std::span<const std::int64_t> ids) override {
    // "IN ()" is a syntax error in PostgreSQL, so an empty list must not reach the statement.
    if (ids.empty()) return {};
    // The user takes $1, which is why the ids begin at $2.
    Parameters params(user_id);
    std::string placeholders;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Only the placeholder numbers enter the SQL text. Three ids give "$2, $3, $4", in step with
      // the values added to params.
      placeholders += (i ? ", $" : "$") + std::to_string(i + 2);
      params.add(ids[i]);
    }
    return all<TranscriptRecord>(
        conn_.run(joined({"SELECT ", kTranscriptColumns, kTranscriptTables, " WHERE t.user_id = $1 AND t.id IN (",
                          placeholders, ") ORDER BY t.id DESC"}),
                  params),
        transcript_row);
  }

  // The user is part of the condition, so another user's transcript looks the same as one that
  // does not exist.
  std::optional<TranscriptRecord> transcript(std::int64_t user_id, std::int64_t id) override {
    auto row = conn_.query(
        joined({"SELECT ", kTranscriptColumns, kTranscriptTables, " WHERE t.id = $1 AND t.user_id = $2"}), id, user_id);
    if (row.rows() == 0) return std::nullopt;
    return transcript_row(row, 0);
  }

  // Does not check the owner: the transcript id must come from a lookup that did, such as
  // transcript(). The third field is left empty here; the note's tasks are read by note_tasks.
  std::optional<NoteRecord> note_of(std::int64_t transcript_id) override {
    auto note = conn_.query("SELECT id, summary, calendar_candidate, created_at FROM notes WHERE transcript_id = $1",
                            transcript_id);
    if (note.rows() == 0) return std::nullopt;
    return NoteRecord{note.integer(0, 0), note.text(0, 1), {}, note.optional_text(0, 2), note.text(0, 3)};
  }

  // Like note_event, it filters on the note alone, so the note id must already be known to belong
  // to the user.
  std::vector<TaskRecord> note_tasks(std::int64_t note_id) override {
    return all<TaskRecord>(
        conn_.query(joined({"SELECT ", kTaskColumns, " FROM tasks WHERE note_id = $1 ORDER BY id"}), note_id),
        task_row);
  }

  std::optional<EventRecord> note_event(std::int64_t note_id) override {
    auto event = conn_.query(joined({"SELECT ", kEventColumns, " FROM calendar_events WHERE note_id = $1"}), note_id);
    if (event.rows() == 0) return std::nullopt;
    return event_row(event, 0);
  }

  // For each category, the innermost SELECT takes the newest transcripts and string_agg joins them
  // with a space. With a limit of 2 and transcripts 4, 7 and 9, the profile is the text of 9, a
  // space, then that of 7. The limit has to sit inside, since outside it would cap the categories
  // instead.
  std::vector<CategoryProfile> category_profiles(std::int64_t user_id, int notes_per_category) override {
    auto rows = conn_.query(
        "SELECT c.name, (SELECT string_agg(n.raw_text, ' '::bytea ORDER BY n.id DESC) FROM"
        "  (SELECT id, raw_text FROM transcripts WHERE category_id = c.id ORDER BY id DESC LIMIT $1) n)"
        " FROM categories c WHERE c.user_id = $2 ORDER BY c.id",
        notes_per_category, user_id);
    return all<CategoryProfile>(rows, [](const Result& r, int i) {
      // A category without transcripts has a null aggregate, which text() returns as an empty
      // string, so the category still appears in the list.
      return CategoryProfile{r.text(i, 0), r.text(i, 1)};
    });
  }

  // The new transcript waits in 'pending_category', where take_job does not see it;
  // file_transcript moves it on. The creation time also serves as the first updated_at, through
  // the reuse of $5.
  std::int64_t insert_transcript(std::int64_t user_id, const NewTranscript& transcript) override {
    // Kept in a local because Bytes only views it. Both search columns derive from this one value,
    // and trigram_text is null when it is not valid UTF-8, which sends the transcript to the byte
    // comparison in matching_ids.
    const std::string folded = text::fold(transcript.raw_text);
    auto made = conn_.query(
        "INSERT INTO transcripts (user_id, raw_text, source, status, suggested_category, created_at, updated_at,"
        " folded_text, trigram_text) VALUES ($1, $2, $3, 'pending_category', $4, $5, $5, $6, $7) RETURNING id",
        user_id, Bytes{transcript.raw_text}, Bytes{transcript.source}, bytes(transcript.suggested_category),
        transcript.created_at, Bytes{folded}, trigram_text(folded));
    return made.integer(0, 0);
  }

  std::optional<std::string> transcript_status(std::int64_t user_id, std::int64_t id) override {
    return first_text(conn_.query("SELECT status FROM transcripts WHERE id = $1 AND user_id = $2", id, user_id));
  }

  // Finds or makes the category by its folded name. If "Work" is stored under a folded name, a
  // later "WORK" with the same folded name gets the same id and the spelling stays "Work".
  std::int64_t category_named(std::int64_t user_id, const std::string& name, const std::string& folded) override {
    conn_.query(
        "INSERT INTO categories (user_id, name, folded_name) VALUES ($1, $2, $3)"
        " ON CONFLICT (user_id, folded_name) DO NOTHING",
        user_id, Bytes{name}, Bytes{folded});
    // A separate SELECT, because DO NOTHING returns no row for a category that already exists. At
    // PostgreSQL's default isolation level it also sees a row that another transaction committed
    // while the insert waited.
    return conn_.query("SELECT id FROM categories WHERE user_id = $1 AND folded_name = $2", user_id, Bytes{folded})
        .integer(0, 0);
  }

  // Sets the category and the status together: 'processing' is what take_job looks for, so the
  // transcript becomes a job once this commits. Only the id is tested here, so the owner must be
  // checked beforehand.
  void file_transcript(std::int64_t id, std::int64_t category_id, const std::string& updated_at) override {
    conn_.query("UPDATE transcripts SET category_id = $1, status = 'processing', updated_at = $2 WHERE id = $3",
                category_id, updated_at, id);
  }

  // True only when a row was deleted; a missing transcript and another user's both give false.
  bool delete_transcript(std::int64_t user_id, std::int64_t id) override {
    return conn_.query("DELETE FROM transcripts WHERE id = $1 AND user_id = $2", id, user_id).affected() > 0;
  }

  // An answer made exactly at since no longer counts. forget_keys deletes up to and including its
  // limit, so with the same time passed to both, it removes just what this would not return.
  std::optional<StoredAnswer> kept_answer(std::int64_t user_id, const std::string& key, std::int64_t since) override {
    auto row =
        conn_.query("SELECT status, body FROM idempotency_keys WHERE user_id = $1 AND key = $2 AND created_at > $3",
                    user_id, key, since);
    if (row.rows() == 0) return std::nullopt;
    return StoredAnswer{static_cast<int>(row.integer(0, 0)), row.text(0, 1)};
  }

  // An existing row for the key is overwritten along with its time, so an old answer not yet
  // cleared away does not block the new one.
  void keep_answer(std::int64_t user_id, const std::string& key, std::int64_t now,
                   const StoredAnswer& answer) override {
    conn_.query(
        "INSERT INTO idempotency_keys (user_id, key, created_at, status, body) VALUES ($1, $2, $3, $4, $5)"
        " ON CONFLICT (user_id, key) DO UPDATE SET created_at = excluded.created_at, status = excluded.status,"
        " body = excluded.body",
        user_id, key, now, answer.status, answer.body);
  }

  void forget_keys(std::int64_t user_id, std::int64_t until) override {
    conn_.query("DELETE FROM idempotency_keys WHERE user_id = $1 AND created_at <= $2", user_id, until);
  }

  // Tasks of the newest note come first, in the order they were made, and tasks without a note
  // come last. Tasks 1 (note 3), 2 and 3 (note 5) and 4 (no note) are listed as 2, 3, 1, 4.
  // Without coalesce, task 4 would lead, as PostgreSQL puts nulls first in a descending order.
  std::vector<TaskRecord> tasks(std::int64_t user_id, const std::string& status) override {
    return all<TaskRecord>(conn_.query(joined({"SELECT ", kTaskColumns,
                                               " FROM tasks WHERE user_id = $1 AND ($2 = '' OR status = $2)"
                                               " ORDER BY coalesce(note_id, 0) DESC, id"}),
                                       user_id, status),
                           task_row);
  }

  // RETURNING reads the row after the change, so the record carries the new status without a
  // second query. No row means that the user has no such task.
  std::optional<TaskRecord> set_task_status(std::int64_t user_id, std::int64_t id, const std::string& status) override {
    auto row =
        conn_.query(joined({"UPDATE tasks SET status = $1 WHERE id = $2 AND user_id = $3 RETURNING ", kTaskColumns}),
                    status, id, user_id);
    if (row.rows() == 0) return std::nullopt;
    return task_row(row, 0);
  }

  // An aggregate without GROUP BY gives exactly one row, even for no tasks, so row 0 can be read
  // unchecked.
  std::int64_t pending_task_count(std::int64_t user_id) override {
    return conn_.query("SELECT count(*) FROM tasks WHERE user_id = $1 AND status = 'pending'", user_id).integer(0, 0);
  }

  // Uses the same order as tasks(), so a short list shows the pending tasks that come first there.
  std::vector<std::string> pending_tasks(std::int64_t user_id, int limit) override {
    return texts(conn_.query(
        "SELECT content FROM tasks WHERE user_id = $1 AND status = 'pending' ORDER BY coalesce(note_id, 0) DESC, id"
        " LIMIT $2",
        user_id, limit));
  }

  // The summary filter applies before LIMIT, so a note it drops does not use up one of the places.
  std::vector<std::string> newest_summaries(std::int64_t user_id, int limit) override {
    return texts(
        conn_.query("SELECT summary FROM notes WHERE user_id = $1 AND summary <> ''::bytea ORDER BY id DESC LIMIT $2",
                    user_id, limit));
  }

  // A user who does not exist counts as not connected.
  bool calendar_connected(std::int64_t user_id) override {
    return first_integer(conn_.query("SELECT calendar_connected FROM users WHERE id = $1", user_id)).value_or(0) != 0;
  }

  // Matches the day on the first ten characters of the start text, so date must have the same form
  // as that part, YYYY-MM-DD for a start like YYYY-MM-DDThh:mm. Events with equal starts keep the
  // order of their ids.
  std::vector<EventRecord> events_on(std::int64_t user_id, const std::string& date) override {
    // Byte order for the times, as SQLite compares them.
    return all<EventRecord>(conn_.query(joined({"SELECT ", kEventColumns,
                                                " FROM calendar_events WHERE user_id = $1 AND substr(start, 1, 10) = $2"
                                                " ORDER BY start COLLATE \"C\", id"}),
                                        user_id, date),
                            event_row);
  }

  // Separates two cases: nothing when the user has no such note, 0 when the note is there without
  // events. The count sits in a subquery for that reason; a plain count(*) would give 0 for both.
  std::optional<std::int64_t> note_event_count(std::int64_t user_id, std::int64_t note_id) override {
    return first_integer(
        conn_.query("SELECT (SELECT count(*) FROM calendar_events WHERE note_id = notes.id) FROM notes"
                    " WHERE id = $1 AND user_id = $2",
                    note_id, user_id));
  }

  // Returns the stored row, including the id the database gave it, read by the same event_row as
  // the listings.
  EventRecord insert_event(std::int64_t user_id, const NewEvent& event) override {
    auto row = conn_.query(joined({"INSERT INTO calendar_events (user_id, note_id, title, start, \"end\", created_at)"
                                   " VALUES ($1, $2, $3, $4, $5, $6) RETURNING ",
                                   kEventColumns}),
                           user_id, event.note_id, Bytes{event.title}, event.start, event.end, event.created_at);
    return event_row(row, 0);
  }

  // The row for a month appears with its first use, so no row means 0.
  std::int64_t ai_used(std::int64_t user_id, const std::string& month) override {
    return first_integer(conn_.query("SELECT used FROM ai_usage WHERE user_id = $1 AND month = $2", user_id, month))
        .value_or(0);
  }

  // The first use in a month inserts 1; later ones add to the stored value, which ai_usage.used
  // names, giving 2, 3 and so on. The database does the adding, so concurrent uses are not lost.
  void count_ai_use(std::int64_t user_id, const std::string& month) override {
    conn_.query(
        "INSERT INTO ai_usage (user_id, month, used) VALUES ($1, $2, 1)"
        " ON CONFLICT (user_id, month) DO UPDATE SET used = ai_usage.used + 1",
        user_id, month);
  }

  // Returns the new note's id, which insert_task needs to attach the tasks found with it.
  std::int64_t insert_note(std::int64_t transcript_id, std::int64_t user_id, const Findings& found,
                           const std::string& now) override {
    return conn_
        .query(
            "INSERT INTO notes (transcript_id, user_id, summary, calendar_candidate, created_at)"
            " VALUES ($1, $2, $3, $4, $5) RETURNING id",
            transcript_id, user_id, Bytes{found.summary}, found.calendar_candidate, now)
        .integer(0, 0);
  }

  void insert_task(std::int64_t user_id, std::int64_t note_id, const analysis::TaskDraft& task,
                   const std::string& now) override {
    conn_.query(
        "INSERT INTO tasks (user_id, note_id, content, status, due_date, created_at)"
        " VALUES ($1, $2, $3, 'pending', $4, $5)",
        user_id, note_id, Bytes{task.content}, task.due_date, now);
  }

  // Any status other than 'processing' takes the transcript out of take_job's reach. Called within
  // that job's transaction, the change becomes visible together with the note and tasks, or not at
  // all.
  void set_transcript_status(std::int64_t id, const char* status, const std::string& now) override {
    conn_.query("UPDATE transcripts SET status = $1, updated_at = $2 WHERE id = $3", status, now, id);
  }

 private:
  // Waits for other holders of the row and keeps the lock until the transaction ends. False means
  // that the user no longer exists.
  bool lock_user(std::int64_t user_id) {
    return conn_.query("SELECT 1 FROM users WHERE id = $1 FOR UPDATE", user_id).rows() == 1;
  }

  // Borrowed, not owned: this object must not outlive the lease on the connection.
  Connection& conn_;
};

}  // namespace

// Costs one small allocation and sends nothing to the server, so a fresh object per call is cheap.
std::unique_ptr<store::Statements> statements(Connection& conn) { return std::make_unique<PostgresStatements>(conn); }

}  // namespace kelvora::store::postgres
