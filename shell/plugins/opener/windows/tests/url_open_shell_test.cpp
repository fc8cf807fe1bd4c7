// Opening a link goes to the handler registered for its scheme, with the
// link intact, and a scheme nobody handles is an error, not a silent success.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <kelvora/common/utf8.h>
#include <kelvora/opener/url_open.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string fresh_scheme() {
  static std::random_device random;
  return "kelvora-test-" + std::to_string(random() % 1'000'000);
}

fs::path own_directory() {
  std::wstring name(MAX_PATH, L'\0');
  name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
  return fs::path(name).parent_path();
}

bool set_value(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  return RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// A URL scheme whose handler is the probe program, removed again at the end.
// Registered in the merged classes view: an installer registers the app's
// scheme under HKCU\Software\Classes, which Windows merges into it, but
// Wine 8 looks protocol handlers up in the machine-wide classes only.
class RegisteredScheme {
 public:
  explicit RegisteredScheme(const std::string& scheme) : key_(kelvora::wide_of(scheme)) {
    const std::wstring probe = (own_directory() / PROBE_NAME).wstring();
    ok_ = set_value(HKEY_CLASSES_ROOT, key_, nullptr, L"URL:Kelvora test") &&
          set_value(HKEY_CLASSES_ROOT, key_, L"URL Protocol", L"") &&
          set_value(HKEY_CLASSES_ROOT, key_ + L"\\shell\\open\\command", nullptr, L"\"" + probe + L"\" \"%1\"");
  }
  ~RegisteredScheme() { RegDeleteTreeW(HKEY_CLASSES_ROOT, key_.c_str()); }
  RegisteredScheme(const RegisteredScheme&) = delete;
  RegisteredScheme& operator=(const RegisteredScheme&) = delete;
  bool ok() const { return ok_; }

 private:
  std::wstring key_;
  bool ok_ = false;
};

std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

kelvora::Result<void> open(const std::string& url) {
  std::optional<kelvora::Result<void>> outcome;
  kelvora::shell::open_with_default_handler(url, [&](kelvora::Result<void> r) { outcome = std::move(r); });
  // The handler has been started (or refused) by the time the call returns.
  EXPECT_TRUE(outcome.has_value());
  return outcome.value_or(kelvora::failure("no answer"));
}

TEST(UrlOpen, TheRegisteredHandlerReceivesTheLinkIntact) {
  const std::string scheme = fresh_scheme();
  RegisteredScheme registered(scheme);
  ASSERT_TRUE(registered.ok());
  const fs::path out = fs::temp_directory_path() / kelvora::path_of_utf8(scheme + "-ağaç.txt");
  fs::remove(out);
  SetEnvironmentVariableW(L"KELVORA_URL_PROBE_OUT", out.wstring().c_str());

  const std::string url = scheme + "://giris?kod=çığ-İŞ&durum=tamam";
  auto opened = open(url);
  ASSERT_TRUE(opened) << opened.error().message;
  auto received = wait_for_file(out, 20s);
  ASSERT_TRUE(received.has_value()) << "the handler was not started";
  EXPECT_EQ(*received, url + "\n");
  fs::remove(out);
}

TEST(UrlOpen, ASchemeWithoutAHandlerIsAnError) {
  const std::string url = fresh_scheme() + "-none://x";
  auto opened = open(url);
  EXPECT_FALSE(opened);
}

}  // namespace
