/*
 * Keeps notes, removals and drafts in memory when the SQLite store cannot take them for now. Page
 * calls write to the store directly while the state is ready; a failed write goes through fail(),
 * which sets the state, and if the fault may pass, the change waits in unsaved_, removals_ or
 * drafts_. The thread in serve() calls retry_now(), which reopens the file if needed and has
 * flush() write what waits. Callers and that thread share this state under mutex_, which is let go
 * while the listener runs.
 */
#include <kelvora/outbox/outbox.h>

#include <algorithm>

namespace kelvora::shell {

namespace fs = std::filesystem;

std::string_view outbox_state_name(OutboxState state) {
  switch (state) {
    case OutboxState::kReady:
      return "ready";
    case OutboxState::kWaitingForFile:
      return "waiting-for-file";
    case OutboxState::kDiskFull:
      return "disk-full";
    case OutboxState::kNotWritable:
      return "not-writable";
    case OutboxState::kUnavailable:
      return "unavailable";
  }
  return "unavailable";
}

namespace {

OutboxState state_for(OutboxFault fault) {
  switch (fault) {
    case OutboxFault::kBusy:
      return OutboxState::kWaitingForFile;
    case OutboxFault::kFull:
      return OutboxState::kDiskFull;
    case OutboxFault::kNotWritable:
      return OutboxState::kNotWritable;
    // Neither leaves a usable file: fail() drops the store for this state, so the next retry opens
    // the file afresh.
    case OutboxFault::kDamaged:
    case OutboxFault::kOther:
      return OutboxState::kUnavailable;
  }
  return OutboxState::kUnavailable;
}

}  // namespace

Outbox::Outbox(fs::path path, Options options, Listener on_change)
    : path_(std::move(path)), options_(options), on_change_(std::move(on_change)) {
  {
    std::lock_guard lock(mutex_);
    try_open();
    // Recorded as already said, so the listener hears only of changes after the constructor; the
    // thread starts once this is set.
    last_said_ = snapshot();
  }
  thread_ = std::thread([this] { serve(); });
}

Outbox::~Outbox() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or serve() could test it just before and then sleep through the notify.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

OutboxStatus Outbox::status() {
  std::lock_guard lock(mutex_);
  OutboxStatus now = snapshot();
  // Forgotten once the copy is taken. last_said_ is renewed to match, or the missing name would
  // count as a change and call the listener.
  moved_aside_.reset();
  last_said_ = snapshot();
  return now;
}

OutboxStatus Outbox::peek() {
  std::lock_guard lock(mutex_);
  return snapshot();
}

void Outbox::try_open() {
  auto opened = OutboxStore::open(path_, options_.busy_wait);
  if (!opened) {
    store_.reset();
    state_ = state_for(opened.error().fault);
    reason_ = opened.error().message;
    return;
  }
  store_.emplace(std::move(opened.value().store));
  if (opened.value().moved_aside) moved_aside_ = opened.value().moved_aside;
  // A store with a write fault stays open: waiting() and draft() still read from it, while add()
  // sees a state other than ready.
  if (const auto& fault = opened.value().write_fault) {
    state_ = state_for(fault->fault);
    reason_ = fault->message;
  } else {
    state_ = OutboxState::kReady;
    reason_.clear();
  }
}

void Outbox::fail(const OutboxError& error) {
  state_ = state_for(error.fault);
  reason_ = error.message;
  // A file that went bad under us is opened afresh (and moved aside if damaged).
  if (state_ == OutboxState::kUnavailable) store_.reset();
}

bool Outbox::pending() const { return !unsaved_.empty() || !removals_.empty() || !drafts_.empty(); }

// Needs the mutex held and store_ set. An entry is erased only after its write succeeded, so a
// failure leaves it and those after it for the next retry.
void Outbox::flush() {
  while (!unsaved_.empty()) {
    const OutboxNote& note = unsaved_.front();
    // The draft is not cleared here: add() left that in drafts_ as an empty text, written below
    // once the notes are on disk.
    auto written = store_->add_kept(note, false);
    if (!written) return fail(written.error());
    // The page may still hold the id from memory: if note -1 became row 7, remove(-1) finds 7
    // here.
    written_as_[note.id] = written->id;
    last_read_.erase(note.account);
    unsaved_.erase(unsaved_.begin());
  }
  while (!removals_.empty()) {
    const Removal removal = *removals_.begin();
    if (auto removed = store_->remove(removal.account, removal.id); !removed) return fail(removed.error());
    removals_.erase(removals_.begin());
  }
  while (!drafts_.empty()) {
    const auto& [account, text] = *drafts_.begin();
    if (auto written = store_->set_draft(account, text); !written) return fail(written.error());
    drafts_.erase(drafts_.begin());
  }
  state_ = OutboxState::kReady;
  reason_.clear();
}

void Outbox::retry_now() {
  std::unique_lock lock(mutex_);
  if (state_ == OutboxState::kReady && !pending()) return;
  // Opened again when there is none, or to see whether what stopped writes
  // still holds when no write of ours would tell.
  if (!store_ || !pending() || state_ == OutboxState::kNotWritable) try_open();
  // A lock or a full disk does not stop the attempt, since the write itself shows whether it has
  // passed.
  if (store_ && state_ != OutboxState::kNotWritable && state_ != OutboxState::kUnavailable && pending()) flush();
  notify_if_changed(lock);
}

OutboxStatus Outbox::snapshot() const { return OutboxStatus{state_, path_, reason_, unsaved_.size(), moved_aside_}; }

void Outbox::notify_if_changed(std::unique_lock<std::mutex>& lock) {
  OutboxStatus now = snapshot();
  if (now == last_said_) return;
  last_said_ = now;
  if (!on_change_) return;
  // The listener may call back into the outbox, which would deadlock on a held mutex. Other
  // threads can change the state meanwhile, so callers build their result first. It runs on the
  // thread that found the change, serve()'s or a page call's.
  lock.unlock();
  on_change_(now);
  lock.lock();
}

void Outbox::serve() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, options_.retry_every, [this] { return stopping_; });
    if (stopping_) return;
    if (state_ == OutboxState::kReady && !pending()) continue;
    // retry_now() locks the mutex itself, and a std::mutex cannot be locked twice by one thread.
    lock.unlock();
    retry_now();
    lock.lock();
  }
}

OutboxResult<KeptNote> Outbox::add(std::string_view account, std::string_view text, bool clear_draft) {
  std::unique_lock lock(mutex_);
  // After a failed write the store is not tried here until a retry makes the state ready, so later
  // notes queue behind earlier ones.
  if (store_ && state_ == OutboxState::kReady) {
    auto note = store_->add(account, text, clear_draft);
    if (note) {
      if (clear_draft) drafts_.erase(std::string(account));
      last_read_.erase(std::string(account));
      return KeptNote{std::move(note).value(), true};
    }
    fail(note.error());
  }
  if (state_ == OutboxState::kNotWritable || state_ == OutboxState::kUnavailable) {
    OutboxError refused{state_ == OutboxState::kNotWritable ? OutboxFault::kNotWritable : OutboxFault::kOther, reason_};
    notify_if_changed(lock);
    return refused;
  }
  // Locked or full: acknowledged now, written as soon as the file takes it.
  OutboxNote note = new_outbox_note(account, text);
  // Counts down from -1, so remove() can tell an id given in memory by its sign.
  note.id = next_memory_id_--;
  unsaved_.push_back(note);
  if (clear_draft) drafts_[std::string(account)] = "";
  notify_if_changed(lock);
  return KeptNote{std::move(note), false};
}

OutboxResult<std::vector<KeptNote>> Outbox::waiting(std::string_view account) {
  std::unique_lock lock(mutex_);
  const std::string owner(account);
  if (store_ && state_ != OutboxState::kUnavailable) {
    auto notes = store_->waiting(account);
    if (notes) {
      last_read_[owner] = std::move(notes).value();
    } else {
      fail(notes.error());
    }
  }
  std::vector<KeptNote> list;
  // With rows 4 and 5 last read, a removal of 4 held and note -1 unsaved, the list is 5 (on disk),
  // then -1 (not on disk).
  if (auto read = last_read_.find(owner); read != last_read_.end()) {
    for (const auto& note : read->second) {
      if (!removals_.contains(Removal{owner, note.id})) list.push_back({note, true});
    }
  }
  for (const auto& note : unsaved_) {
    if (note.account == account) list.push_back({note, false});
  }
  notify_if_changed(lock);
  return list;
}

OutboxResult<bool> Outbox::remove(std::string_view account, std::int64_t id) {
  std::unique_lock lock(mutex_);
  const std::string owner(account);
  if (id < 0) {
    auto held = std::find_if(unsaved_.begin(), unsaved_.end(),
                             [&](const OutboxNote& note) { return note.id == id && note.account == account; });
    // Still in memory only, so dropping it is enough and it never reaches the file.
    if (held != unsaved_.end()) {
      unsaved_.erase(held);
      notify_if_changed(lock);
      return true;
    }
    auto written = written_as_.find(id);
    if (written == written_as_.end()) return false;
    id = written->second;
  }
  // Taken out of the cached list too, or a later listing that cannot read the file would offer it
  // again.
  if (auto read = last_read_.find(owner); read != last_read_.end()) {
    std::erase_if(read->second, [&](const OutboxNote& note) { return note.id == id; });
  }
  if (store_ && state_ == OutboxState::kReady) {
    auto removed = store_->remove(account, id);
    if (removed) return removed;
    fail(removed.error());
  }
  // Sent, so never offered again; taken off the disk when it can be.
  removals_.insert(Removal{owner, id});
  notify_if_changed(lock);
  return true;
}

OutboxResult<void> Outbox::set_draft(std::string_view account, std::string_view text) {
  std::unique_lock lock(mutex_);
  const std::string owner(account);
  if (store_ && state_ == OutboxState::kReady) {
    auto written = store_->set_draft(account, text);
    if (written) {
      drafts_.erase(owner);
      return written;
    }
    fail(written.error());
  }
  if (state_ == OutboxState::kNotWritable || state_ == OutboxState::kUnavailable) {
    OutboxError refused{state_ == OutboxState::kNotWritable ? OutboxFault::kNotWritable : OutboxFault::kOther, reason_};
    notify_if_changed(lock);
    return refused;
  }
  // Only the newest text of each account is held: "a" then "ab" during a lock writes just "ab". An
  // empty text stays as an entry, as the removal must reach the file too.
  drafts_[owner] = std::string(text);
  notify_if_changed(lock);
  return {};
}

OutboxResult<std::optional<std::string>> Outbox::draft(std::string_view account) {
  std::unique_lock lock(mutex_);
  // A held text is newer than the file's, so it wins; an empty one reads as no draft.
  if (auto held = drafts_.find(std::string(account)); held != drafts_.end()) {
    return held->second.empty() ? std::nullopt : std::optional<std::string>(held->second);
  }
  std::optional<std::string> text;
  if (store_ && state_ != OutboxState::kUnavailable) {
    auto read = store_->draft(account);
    if (read) {
      text = std::move(read).value();
    } else {
      fail(read.error());
    }
  }
  notify_if_changed(lock);
  return text;
}

}  // namespace kelvora::shell
