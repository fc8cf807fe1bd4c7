/*
 * Offers the outbox to the pages as plugin operations and reports its state to them and to the
 * log. Setup finds the data folder and opens one Outbox in a Box that the operation handlers
 * share. A page call has its arguments checked by outbox_args(), then run() calls the outbox and
 * turns the answer into JSON, or the handler rejects with the error's message. Status changes take
 * another path: the outbox's listener logs them and emits an event to the pages.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <kelvora/outbox/outbox.h>
#include <kelvora/outbox/outbox_args.h>
#include <kelvora/outbox/outbox_store.h>
#include <kelvora/shell/plugin_list.h>

namespace kelvora::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "outbox.sqlite3";

// The user's data folder for this application: $XDG_DATA_HOME/<id> (or
// ~/.local/share/<id>), on Windows %LOCALAPPDATA%\<id>. Not the webview's
// storage, which a page of a custom scheme may not keep.
std::optional<fs::path> data_folder(const std::string& identifier) {
#ifdef _WIN32
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) return fs::path(local) / identifier;
  return std::nullopt;
#else
  // A relative path is ignored: with XDG_DATA_HOME=data and HOME=/home/u the folder is
  // /home/u/.local/share/<id>. When neither variable is absolute there is no folder, and so no
  // outbox.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / identifier;
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".local" / "share" / identifier;
  return std::nullopt;
#endif
}

// The outbox, or why there is none (no data folder).
struct Box {
  // Null when there is no data folder; handlers test it before each use. A file that cannot be
  // used still gives an Outbox, in the state kUnavailable, which goes on retrying.
  std::unique_ptr<Outbox> outbox;
  std::string unavailable;
};

void line(const std::string& text) {
  // Text and newline go out in one call, since the retry thread and page calls may both log and
  // could otherwise land between the two.
  const std::string out = text + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// What the pages read from `status` and the event `outbox-status`.
Json status_json(const OutboxStatus& status) {
  // "available" stays true for a file that may not be written, as its notes can still be listed;
  // "state" tells the page that new ones are refused. The reason is left to the log.
  Json json{{"available", status.state != OutboxState::kUnavailable},
            {"state", std::string(outbox_state_name(status.state))},
            {"path", status.path.string()},
            {"unsaved", status.unsaved},
            {"notice", nullptr}};
  if (status.moved_aside) {
    json["notice"] = "Bekleyen notların dosyası bozuk olduğu için okunamadı; kenara alındı (" +
                     status.moved_aside->string() + ") ve yeni bir dosya açıldı.";
  }
  return json;
}

// The log says what the page says, in a line of its own.
void log_status(const OutboxStatus& status) {
  if (status.moved_aside) {
    line("outbox: " + status.path.string() + " was damaged; moved to " + status.moved_aside->string());
  }
  // A ready outbox with no file moved aside logs nothing.
  if (status.state != OutboxState::kReady) {
    line("outbox: " + std::string(outbox_state_name(status.state)) + ": " + status.path.string() + ": " +
         status.reason);
  }
}

std::shared_ptr<Box> open_outbox(const AppHandle& app, const std::string& identifier) {
  auto box = std::make_shared<Box>();
  auto folder = data_folder(identifier);
  if (!folder) {
    box->unavailable = "outbox: no data folder";
    line(box->unavailable);
    return box;
  }
  // The app handle is captured by copy because the listener is called long after this function
  // returns, also from the outbox's own thread.
  box->outbox = std::make_unique<Outbox>(*folder / kFileName, Outbox::Options{}, [app](const OutboxStatus& status) {
    log_status(status);
    (void)app.emit("outbox-status", status_json(status));
  });
  return box;
}

Json note_json(const KeptNote& kept) {
  const OutboxNote& note = kept.note;
  // The id is below zero while the note is only in memory; the page can pass it back to "remove"
  // even after the note was written.
  return Json{{"id", note.id},
              {"key", note.key},
              {"text", note.text},
              {"created_at_ms", note.created_at_ms},
              {"on_disk", kept.on_disk}};
}

// An error is put in `failed` and a null Json returned. Null is also a proper answer, as for an
// account without a draft, so the caller must look at `failed` first.
Json run(Outbox& outbox, OutboxOp op, const OutboxArgs& args, OutboxResult<void>& failed) {
  switch (op) {
    case OutboxOp::kAdd: {
      auto note = outbox.add(args.account, args.text, args.clear_draft);
      if (!note) return failed = note.error(), Json();
      return note_json(*note);
    }
    case OutboxOp::kWaiting: {
      auto notes = outbox.waiting(args.account);
      if (!notes) return failed = notes.error(), Json();
      // Made an array at once, so an account without notes gives [] and not null.
      Json list = Json::array();
      for (const auto& note : *notes) list.push_back(note_json(note));
      return list;
    }
    case OutboxOp::kRemove: {
      auto removed = outbox.remove(args.account, args.id);
      if (!removed) return failed = removed.error(), Json();
      // False only when no such note was found; a removal that has to wait for the file counts as
      // true.
      return *removed;
    }
    case OutboxOp::kSetDraft: {
      auto done = outbox.set_draft(args.account, args.text);
      if (!done) return failed = done.error(), Json();
      return nullptr;
    }
    case OutboxOp::kGetDraft: {
      auto draft = outbox.draft(args.account);
      if (!draft) return failed = draft.error(), Json();
      return *draft ? Json(**draft) : Json(nullptr);
    }
  }
  return nullptr;
}

}  // namespace

// plugin:outbox|status, |add, |waiting, |remove, |set_draft, |get_draft,
// always allowed: finished notes and drafts kept on disk until sent.
Plugin outbox_plugin(const PluginSetup& /*setup*/) {
  return {"outbox", [](PluginContext& ctx) -> Result<void> {
            auto box = open_outbox(ctx.app(), ctx.config().identity.identifier);
            // The listener is not told the state found at opening, so it is logged here. peek() is
            // used because status() would use up the moved-aside notice before a page asks.
            if (box->outbox) log_status(box->outbox->peek());
            // Whether the store works, and (once) what happened to a damaged file.
            ctx.add_always_allowed_operation("status", [box](const Invocation&, Responder reply) {
              // Without a data folder the operation still resolves, so a page can learn the state;
              // the operations below reject instead.
              if (!box->outbox) {
                return reply.resolve(Json{{"available", false}, {"state", "unavailable"}, {"notice", nullptr}});
              }
              reply.resolve(status_json(box->outbox->status()));
            });
            const std::pair<const char*, OutboxOp> ops[] = {{"add", OutboxOp::kAdd},
                                                            {"waiting", OutboxOp::kWaiting},
                                                            {"remove", OutboxOp::kRemove},
                                                            {"set_draft", OutboxOp::kSetDraft},
                                                            {"get_draft", OutboxOp::kGetDraft}};
            for (const auto& [name, kind] : ops) {
              // The kind is copied into the handler, as the table is gone once setup returns; the
              // shared Box keeps the outbox alive as long as a handler holds it.
              ctx.add_always_allowed_operation(name, [box, op = kind](const Invocation& call, Responder reply) {
                if (!box->outbox) return reply.reject(box->unavailable);
                auto args = outbox_args(op, call.args);
                if (!args) return reply.reject(args.error().message);
                // Starts as success; run() changes it only on an error.
                OutboxResult<void> failed;
                Json value = run(*box->outbox, op, *args, failed);
                if (!failed) return reply.reject(failed.error().message);
                reply.resolve(std::move(value));
              });
            }
            return success();
          }};
}

}  // namespace kelvora::shell
