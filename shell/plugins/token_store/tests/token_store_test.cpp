// The token store against a real Secret Service (GNOME Keyring in its own
// D-Bus session, see with-keyring.sh), and with none reachable.
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <kelvora/token_store/token_store.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the main loop until the operation started by `start` completes.
template <typename R>
R await(const std::function<void(std::function<void(R)>)>& start) {
  std::optional<R> result;
  start([&](R r) { result.emplace(std::move(r)); });
  while (!result) g_main_context_iteration(nullptr, TRUE);
  return std::move(*result);
}

kelvora::shell::Result<std::optional<std::string>> get(kelvora::shell::TokenStore& store, const std::string& key) {
  return await<kelvora::shell::Result<std::optional<std::string>>>([&](auto done) { store.get(key, done); });
}
kelvora::shell::Result<void> set(kelvora::shell::TokenStore& store, const std::string& key, const std::string& value) {
  return await<kelvora::shell::Result<void>>([&](auto done) { store.set(key, value, done); });
}
kelvora::shell::Result<void> remove(kelvora::shell::TokenStore& store, const std::string& key) {
  return await<kelvora::shell::Result<void>>([&](auto done) { store.remove(key, done); });
}

// True when any file under the throwaway home holds `text` in the clear.
bool home_contains(const std::string& text) {
  const char* home = std::getenv("HOME");
  if (!home) return false;
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each case needs its own process and session (with-keyring.sh), which
// names the case to run in KELVORA_TOKEN_TEST.
bool running(const char* setting) {
  const char* which = std::getenv("KELVORA_TOKEN_TEST");
  return which && std::string_view(which) == setting;
}

const std::string kAccess = "access-0f3c9a-ünï-token";
const std::string kRefresh = "refresh-77d1e2-token";

TEST(TokenStore, WritesReadsAndRemovesEntriesByKeyInTheSecretService) {
  if (!running("keyring")) GTEST_SKIP() << "runs under with-keyring.sh";
  kelvora::shell::TokenStore store({.service = "tr.kelvora.test"});
  auto absent = get(store, "access_token");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(*absent, std::nullopt);

  ASSERT_TRUE(set(store, "access_token", "old"));
  ASSERT_TRUE(set(store, "access_token", kAccess));
  ASSERT_TRUE(set(store, "refresh_token", kRefresh));
  EXPECT_EQ(*get(store, "access_token"), kAccess);
  EXPECT_EQ(*get(store, "refresh_token"), kRefresh);

  // Entries belong to their service: another application sees none of them.
  kelvora::shell::TokenStore other({.service = "tr.kelvora.other"});
  EXPECT_EQ(*get(other, "access_token"), std::nullopt);

  // A new store object (as after a restart) finds what was written.
  kelvora::shell::TokenStore again({.service = "tr.kelvora.test"});
  EXPECT_EQ(*get(again, "refresh_token"), kRefresh);

  EXPECT_FALSE(home_contains(kAccess));
  EXPECT_FALSE(home_contains(kRefresh));

  ASSERT_TRUE(remove(store, "access_token"));
  EXPECT_EQ(*get(store, "access_token"), std::nullopt);
  EXPECT_EQ(*get(store, "refresh_token"), kRefresh);
  EXPECT_TRUE(remove(store, "access_token")) << "removing an absent entry is no failure";
  ASSERT_TRUE(remove(store, "refresh_token"));
}

TEST(TokenStore, WithoutSecretServiceFailsFastAndWritesNothingToDisk) {
  if (!running("no-service")) GTEST_SKIP() << "runs under with-keyring.sh --no-service";
  kelvora::shell::TokenStore store({.service = "tr.kelvora.test", .timeout = 10s});
  const auto start = std::chrono::steady_clock::now();
  auto written = set(store, "access_token", kAccess);
  EXPECT_FALSE(written);
  EXPECT_FALSE(get(store, "access_token"));
  EXPECT_FALSE(remove(store, "access_token"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(home_contains(kAccess));
}

TEST(TokenStore, AnswersWhenTheServiceDoesNot) {
  if (!running("silent")) GTEST_SKIP() << "runs under with-keyring.sh --silent";
  // A bus that takes the connection and then never speaks stands in for a
  // keyring stuck on an unlock prompt.
  const std::string path = std::string(std::getenv("HOME")) + "/silent-bus";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  kelvora::shell::TokenStore store({.service = "tr.kelvora.test", .timeout = 500ms});
  const auto start = std::chrono::steady_clock::now();
  auto read = get(store, "access_token");
  EXPECT_FALSE(read);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  close(fd);
}

}  // namespace
