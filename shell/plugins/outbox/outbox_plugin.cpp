/*
 * Connects the pages' outbox operations to a store in the user's data folder. The store is opened
 * once while the plugin is set up, and the operation handlers share it through one shared_ptr.
 * Each store request has its arguments checked by outbox_args, goes through run and comes back as
 * JSON or a rejection. If the store cannot be opened, the plugin still loads: status reports it as
 * unavailable and the other operations reject with the reason.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
  // The wide variant keeps characters in the folder name that the narrow code page may lack.
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) return fs::path(local) / identifier;
  return std::nullopt;
#else
  // A relative XDG_DATA_HOME is ignored and the HOME fallback applies, so the folder never depends
  // on the current directory.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / identifier;
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".local" / "share" / identifier;
  return std::nullopt;
#endif
}

// What the pages are told once: the store could not be used as it was.
struct Outbox {
  // Empty when opening failed; unavailable then holds the reason.
  std::optional<OutboxStore> store;
  // Text for the user about a file that was moved aside; the first status call takes it.
  std::string notice;
  std::string unavailable;
};

void line(const std::string& text) {
  // The newline is joined on first so that the text and its line end go out in one write.
  const std::string out = text + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// Does not report failure to the caller: the result has either a store or a reason in unavailable.
std::shared_ptr<Outbox> open_outbox(const std::string& identifier) {
  auto outbox = std::make_shared<Outbox>();
  auto folder = data_folder(identifier);
  if (!folder) {
    outbox->unavailable = "outbox: no data folder";
    line(outbox->unavailable);
    return outbox;
  }
  auto opened = OutboxStore::open(*folder / kFileName);
  if (!opened) {
    outbox->unavailable = opened.error().message;
    line(outbox->unavailable);
    return outbox;
  }
  if (opened->moved_aside) {
    // The notice is shown to the user, while the line on stderr names both the old and the new
    // path for diagnosis.
    outbox->notice = "Bekleyen notların dosyası okunamadı; kenara alındı (" + opened->moved_aside->string() +
                     ") ve yeni bir dosya açıldı.";
    line("outbox: " + (*folder / kFileName).string() + " was not usable; moved to " + opened->moved_aside->string());
  }
  outbox->store.emplace(std::move(opened->store));
  return outbox;
}

// The account is left out, since the caller named it in the request.
Json note_json(const OutboxNote& note) {
  return Json{{"id", note.id}, {"key", note.key}, {"text", note.text}, {"created_at_ms", note.created_at_ms}};
}

// Needs an outbox with a store, which the caller checks. On an error it sets failed and returns
// null; otherwise failed stays untouched, so the caller must look at failed and not at the value,
// because null is also a valid answer.
Json run(Outbox& outbox, OutboxOp op, const OutboxArgs& args, Result<void>& failed) {
  OutboxStore& store = *outbox.store;
  switch (op) {
    case OutboxOp::kAdd: {
      auto note = store.add(args.account, args.text, args.clear_draft);
      // The comma operator stores the error first and then returns an empty value.
      if (!note) return failed = note.error(), Json();
      return note_json(*note);
    }
    case OutboxOp::kWaiting: {
      auto notes = store.waiting(args.account);
      if (!notes) return failed = notes.error(), Json();
      Json list = Json::array();
      for (const auto& note : *notes) list.push_back(note_json(note));
      return list;
    }
    case OutboxOp::kRemove: {
      auto removed = store.remove(args.account, args.id);
      if (!removed) return failed = removed.error(), Json();
      // Removing a note that is not there is no error; the page receives false.
      return *removed;
    }
    case OutboxOp::kSetDraft: {
      auto done = store.set_draft(args.account, args.text);
      if (!done) return failed = done.error(), Json();
      return nullptr;
    }
    case OutboxOp::kGetDraft: {
      auto draft = store.draft(args.account);
      if (!draft) return failed = draft.error(), Json();
      // Null tells the page that there is no draft.
      return *draft ? Json(**draft) : Json(nullptr);
    }
  }
  return nullptr;
}

}  // namespace

Plugin outbox_plugin(const PluginSetup& /*setup*/) {
  return {"outbox", [](PluginContext& ctx) -> Result<void> {
            // Opened here rather than on first use, so a damaged file is already moved aside
            // before a page asks for status.
            auto outbox = open_outbox(ctx.config().identity.identifier);
            // Whether the store works, and (once) what happened to an unusable file.
            ctx.add_always_allowed_operation("status", [outbox](const Invocation&, Responder reply) {
              Json status{{"available", outbox->store.has_value()},
                          {"notice", outbox->notice.empty() ? Json(nullptr) : Json(outbox->notice)}};
              // Cleared after being copied into the status, so later calls, from whichever page,
              // get null.
              outbox->notice.clear();
              reply.resolve(status);
            });
            const std::pair<const char*, OutboxOp> ops[] = {{"add", OutboxOp::kAdd},
                                                            {"waiting", OutboxOp::kWaiting},
                                                            {"remove", OutboxOp::kRemove},
                                                            {"set_draft", OutboxOp::kSetDraft},
                                                            {"get_draft", OutboxOp::kGetDraft}};
            for (const auto& [name, kind] : ops) {
              // Each handler copies the shared_ptr and its own operation kind, because the
              // handlers outlive this loop and the setup function.
              ctx.add_always_allowed_operation(name, [outbox, op = kind](const Invocation& call, Responder reply) {
                // This must come before run, which dereferences the store without checking it.
                if (!outbox->store) return reply.reject(outbox->unavailable);
                auto args = outbox_args(op, call.args);
                if (!args) return reply.reject(args.error().message);
                // Starts as success because run writes to it only on an error.
                Result<void> failed = success();
                Json value = run(*outbox, op, *args, failed);
                if (!failed) return reply.reject(failed.error().message);
                reply.resolve(std::move(value));
              });
            }
            return success();
          }};
}

}  // namespace kelvora::shell
