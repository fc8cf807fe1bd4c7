// The outbox store on real files: notes and drafts per account, keys, what a
// damaged or foreign file does, and rows that are not ours.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <kelvora/outbox/outbox_args.h>
#include <kelvora/outbox/outbox_store.h>

namespace kelvora::shell {
namespace {

namespace fs = std::filesystem;

// Exercises the outbox store against real SQLite files, and the argument check on its own. The
// fixture gives each test a fresh temporary directory and removes it afterwards, so tests share no
// rows. Most state passes through the file: a test closes its store by leaving a scope, may alter
// the file with raw bytes or SQL, then opens it again and looks at what the store reports. Results
// are dereferenced directly where a failed call would already mean a broken test.
class Outbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/kelvora-outbox-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The "data" folder is not created here, so a first open also covers a missing parent
    // directory.
    file_ = dir_ / "data" / "outbox.sqlite3";
  }
  void TearDown() override { fs::remove_all(dir_); }

  OutboxStore open() {
    auto opened = OutboxStore::open(file_);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    EXPECT_FALSE(opened->moved_aside);
    return std::move(opened->store);
  }

  void write_file(const std::string& bytes) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << bytes;
  }

  // Runs SQL on the file as another program would.
  void poke(const char* sql) {
    fs::create_directories(file_.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(Outbox, NotesAreKeptPerAccountInOrderWithTheirOwnKeysAcrossReopening) {
  // Collects the keys add returns, to compare with those read back once the inner scope has closed
  // the first store.
  std::set<std::string> keys;
  {
    OutboxStore store = open();
    for (const char* text : {"birinci not", "ikinci not"}) {
      auto note = store.add("id:1", text, false);
      ASSERT_TRUE(note) << note.error().message;
      EXPECT_EQ(note->text, text);
      EXPECT_EQ(note->key.size(), 32u);
      keys.insert(note->key);
    }
    ASSERT_TRUE(store.add("id:2", "başka hesabın notu", false));
  }
  OutboxStore store = open();
  auto first = store.waiting("id:1");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].text, "birinci not");
  EXPECT_EQ((*first)[1].text, "ikinci not");
  EXPECT_EQ(keys, (std::set<std::string>{(*first)[0].key, (*first)[1].key}));
  EXPECT_EQ(store.waiting("id:2")->size(), 1u);
  EXPECT_TRUE(store.waiting("id:3")->empty());

  // Only the owner's note goes.
  EXPECT_FALSE(*store.remove("id:2", (*first)[0].id));
  EXPECT_TRUE(*store.remove("id:1", (*first)[0].id));
  // Removing a note that is already gone is a successful call that yields false, not an error.
  EXPECT_FALSE(*store.remove("id:1", (*first)[0].id));
  EXPECT_EQ(store.waiting("id:1")->size(), 1u);
}

TEST_F(Outbox, DraftsArePerAccountAndLeaveWithTheNoteThatTakesThem) {
  OutboxStore store = open();
  ASSERT_TRUE(store.set_draft("id:1", "yarım kalan"));
  ASSERT_TRUE(store.set_draft("id:1", "yarım kalan metin"));
  ASSERT_TRUE(store.set_draft("id:2", "öteki"));
  EXPECT_EQ(*store.draft("id:1"), "yarım kalan metin");
  // Two layers: the call itself succeeds, and the value inside says there is no draft.
  EXPECT_EQ(*store.draft("id:3"), std::nullopt);

  // The last argument makes add drop this account's draft along with storing the note; the draft
  // of id:2 must survive.
  ASSERT_TRUE(store.add("id:1", "yarım kalan metin", true));
  EXPECT_EQ(*store.draft("id:1"), std::nullopt);
  EXPECT_EQ(*store.draft("id:2"), "öteki");
  // Saving an empty text clears the draft, so it reads back as none and not as "".
  ASSERT_TRUE(store.set_draft("id:2", ""));
  EXPECT_EQ(*store.draft("id:2"), std::nullopt);
}

TEST_F(Outbox, ADamagedFileIsMovedAsideAndANewOneServes) {
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"random bytes", [this] { write_file(std::string(8192, '\x5a')); }},
      {"a truncated database",
       [this] {
         {
           auto made = OutboxStore::open(file_);
           ASSERT_TRUE(made);
           ASSERT_TRUE(made->store.add("id:1", "x", false));
         }
         // 1000 bytes is less than SQLite's default 4096-byte page, so even the first page is cut
         // short. The write-ahead log goes too, or its pages could make up for the loss.
         fs::resize_file(file_, 1000);
         fs::remove(file_.string() + "-wal");
       }},
      {"a database of another shape", [this] { poke("CREATE TABLE notes (something TEXT);"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's database and its moved-aside copy, so each case starts without a
    // file.
    fs::remove_all(dir_ / "data");
    c.spoil();
    auto opened = OutboxStore::open(file_);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->moved_aside);
    EXPECT_TRUE(fs::exists(*opened->moved_aside));
    EXPECT_NE(opened->moved_aside->filename().string().find("outbox.sqlite3.damaged-"), std::string::npos);
    ASSERT_TRUE(opened->store.add("id:1", "yeni not", false));
    // Exactly one note: the "x" stored before the truncation must not turn up in the new file.
    EXPECT_EQ(opened->store.waiting("id:1")->size(), 1u);
  }
}

TEST_F(Outbox, RowsThatAreNotOursArePassedOver) {
  {
    OutboxStore store = open();
    ASSERT_TRUE(store.add("id:1", "iyi not", false));
  }
  // Each row has its own fault: a malformed key, a blob where text belongs, a word where the time
  // belongs. The last two carry 32-digit hex keys, so the key cannot be why they are skipped.
  poke(
      "INSERT INTO notes (account, key, text, created_at_ms) VALUES"
      " ('id:1', 'not-a-key', 'kötü anahtar', 1),"
      " ('id:1', '0123456789abcdef0123456789abcdef', x'ff00', 1),"
      " ('id:1', 'fedcba9876543210fedcba9876543210', 'sayı değil', 'dün');"
      "INSERT INTO drafts (account, text, updated_at_ms) VALUES ('id:1', x'c3', 1);");
  OutboxStore store = open();
  auto notes = store.waiting("id:1");
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->front().text, "iyi not");
  // An unreadable draft counts as no draft; the call still succeeds.
  EXPECT_EQ(*store.draft("id:1"), std::nullopt);
}

TEST(OutboxArgs, WhatThePagesMayHandOver) {
  // Blank text is refused for a note but empty text is accepted for a draft, where it means
  // clearing. Values are not converted: id 3 passes, "3" and 1.5 do not.
  const struct {
    OutboxOp op;
    Json args;
    bool ok;
  } cases[] = {
      {OutboxOp::kAdd, {{"account", "id:1"}, {"text", "not"}}, true},
      {OutboxOp::kAdd, {{"account", "id:1"}, {"text", "not"}, {"clear_draft", true}}, true},
      {OutboxOp::kAdd, {{"account", "id:1"}, {"text", "  \n"}}, false},
      {OutboxOp::kAdd, {{"account", "id:1"}, {"text", std::string(64 * 1024 + 1, 'a')}}, false},
      {OutboxOp::kAdd, {{"account", "id:1"}, {"text", 7}}, false},
      {OutboxOp::kAdd, {{"account", "id:1"}, {"text", "not"}, {"clear_draft", "evet"}}, false},
      {OutboxOp::kAdd, {{"account", ""}, {"text", "not"}}, false},
      {OutboxOp::kWaiting, {{"account", std::string(513, 'a')}}, false},
      {OutboxOp::kWaiting, {{"account", "email:ayşe@kelvora.test"}}, true},
      {OutboxOp::kWaiting, Json::array(), false},
      {OutboxOp::kRemove, {{"account", "id:1"}, {"id", 3}}, true},
      {OutboxOp::kRemove, {{"account", "id:1"}, {"id", "3"}}, false},
      {OutboxOp::kRemove, {{"account", "id:1"}, {"id", 1.5}}, false},
      {OutboxOp::kSetDraft, {{"account", "id:1"}, {"text", ""}}, true},
      {OutboxOp::kGetDraft, {{"account", "id:1"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(outbox_args(c.op, c.args).ok(), c.ok);
  }
  // A lone 0xff byte is never valid UTF-8, so such an account is refused.
  EXPECT_FALSE(outbox_args(OutboxOp::kWaiting, {{"account", std::string("\xff")}}));
}

}  // namespace
}  // namespace kelvora::shell
