// The Windows shell picks the user's default handler for the URL's scheme
// (the registered protocol handler, as "start" would) and shows folders with
// the files selected in Explorer. Both calls return once the handler has
// been started, so `done` runs before they return.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <map>
#include <memory>

#include <kelvora/opener/url_open.h>
#include <kelvora/common/utf8.h>
#include <kelvora/common/windows_error.h>

namespace kelvora::shell {
namespace {

// The shell's calls need COM on the calling thread; a thread that already
// has it in another mode keeps it.
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

struct ItemListFree {
  void operator()(ITEMIDLIST* list) const { CoTaskMemFree(list); }
};
using ItemList = std::unique_ptr<ITEMIDLIST, ItemListFree>;

ItemList item_list_of(const std::filesystem::path& path) { return ItemList(ILCreateFromPathW(path.wstring().c_str())); }

}  // namespace

void open_with_default_handler(const std::string& url, std::function<void(Result<void>)> done) {
  ComScope com;
  const std::wstring target = wide_of(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No message boxes of the shell's own; the error is the caller's to show.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return done(success());
  done(failure(windows_error_text(GetLastError())));
}

void reveal_in_file_manager(const std::vector<std::string>& paths, std::function<void(Result<void>)> done) {
  ComScope com;
  // Explorer selects items inside one folder per call.
  std::map<std::filesystem::path, std::vector<ItemList>> by_folder;
  for (const auto& text : paths) {
    const auto path = path_of_utf8(text);
    auto item = item_list_of(path);
    if (!item) return done(failure("cannot reveal " + text + ": " + windows_error_text(GetLastError())));
    by_folder[path.parent_path()].push_back(std::move(item));
  }
  for (const auto& [folder, items] : by_folder) {
    auto folder_item = item_list_of(folder);
    if (!folder_item) return done(failure("cannot open folder " + utf8_of(folder)));
    std::vector<LPCITEMIDLIST> children;
    for (const auto& item : items) children.push_back(ILFindLastID(item.get()));
    const HRESULT shown =
        SHOpenFolderAndSelectItems(folder_item.get(), static_cast<UINT>(children.size()), children.data(), 0);
    if (FAILED(shown))
      return done(
          failure("cannot open folder " + utf8_of(folder) + ": " + windows_error_text(static_cast<DWORD>(shown))));
  }
  done(success());
}

}  // namespace kelvora::shell
