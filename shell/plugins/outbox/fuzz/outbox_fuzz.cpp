// The outbox reads two things from outside: its database file, which anything
// may have written, and the arguments of the pages' operations. The first
// byte picks which the rest is: 'd' a database file that is opened, listed,
// written and read back; anything else the JSON arguments of every operation.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <kelvora/outbox/outbox_args.h>
#include <kelvora/outbox/outbox_store.h>

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/kelvora-outbox-fuzz-XXXXXX";
    return fs::path(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return dir;
}

void database(const std::uint8_t* data, std::size_t size) {
  const fs::path file = scratch() / "outbox.sqlite3";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(scratch(), ec)) fs::remove_all(entry.path(), ec);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto opened = kelvora::shell::OutboxStore::open(file);
  if (!opened) return;
  auto& store = opened->store;
  for (const char* account : {"id:1", "email:a@b"}) {
    if (auto notes = store.waiting(account)) {
      for (const auto& note : *notes) (void)store.remove(account, note.id);
    }
    (void)store.draft(account);
    (void)store.add(account, "not", true);
    (void)store.set_draft(account, "taslak");
  }
}

void arguments(const std::uint8_t* data, std::size_t size) {
  using kelvora::shell::OutboxOp;
  const auto args = kelvora::shell::Json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return;
  for (auto op : {OutboxOp::kAdd, OutboxOp::kWaiting, OutboxOp::kRemove, OutboxOp::kSetDraft, OutboxOp::kGetDraft}) {
    (void)kelvora::shell::outbox_args(op, args);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 'd') {
    database(data + 1, size - 1);
  } else {
    arguments(data + 1, size - 1);
  }
  return 0;
}
