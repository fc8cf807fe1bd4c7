// The token store against the Credential Manager (Wine's, in the tests'
// private prefix).
#include <windows.h>
#include <wincred.h>
#include <gtest/gtest.h>

#include <string>

#include <kelvora/common/utf8.h>
#include <kelvora/token_store/token_store.h>

namespace {

// Completions run before the calls return on Windows; these take the answer.
kelvora::shell::Result<std::optional<std::string>> get(kelvora::shell::TokenStore& store, const std::string& key) {
  // The outer optional stays empty if the callback never ran, which tells a missing answer from a
  // failed one. The callback refers to this frame, so it must run before the helper returns.
  std::optional<kelvora::shell::Result<std::optional<std::string>>> result;
  store.get(key, [&](auto r) { result.emplace(std::move(r)); });
  EXPECT_TRUE(result.has_value()) << "no answer";
  return result ? std::move(*result) : kelvora::shell::failure("no answer");
}
kelvora::shell::Result<void> set(kelvora::shell::TokenStore& store, const std::string& key, const std::string& value) {
  std::optional<kelvora::shell::Result<void>> result;
  store.set(key, value, [&](auto r) { result.emplace(std::move(r)); });
  EXPECT_TRUE(result.has_value()) << "no answer";
  return result ? std::move(*result) : kelvora::shell::failure("no answer");
}
kelvora::shell::Result<void> remove(kelvora::shell::TokenStore& store, const std::string& key) {
  std::optional<kelvora::shell::Result<void>> result;
  store.remove(key, [&](auto r) { result.emplace(std::move(r)); });
  EXPECT_TRUE(result.has_value()) << "no answer";
  return result ? std::move(*result) : kelvora::shell::failure("no answer");
}

// Asks the Credential Manager directly, past the store, so that tests can check which parts really
// exist. A read that fails for whatever reason counts as absent.
bool credential_exists(const std::string& target) {
  PCREDENTIALW raw = nullptr;
  if (!CredReadW(kelvora::wide_of(target).c_str(), CRED_TYPE_GENERIC, 0, &raw)) return false;
  CredFree(raw);
  return true;
}

// A token of at least `size` bytes, UTF-8 with Turkish letters, different in every part.
std::string token_of(std::size_t size) {
  const char* letters[] = {"ğ", "ü", "ş", "ı", "ö", "ç", "İ", "-", "0", "7", "a", "Z"};
  std::string token;
  // 7 and 12 share no factor, so twelve steps visit each letter once, and i / 12 shifts the next
  // round by one: i = 0, 1, 2 pick indexes 0, 7, 2, while i = 12 starts at 1. Whole letters are
  // appended, so the result can be one byte longer than asked.
  for (std::size_t i = 0; token.size() < size; ++i) token += letters[(i * 7 + i / 12) % 12];
  return token;
}

const std::string kService = "tr.kelvora.test";
const std::string kAccess = "access-0f3c9a-ünï-token-ğış";

// Credentials outlive the process, so the fixture works under a service name of its own and clears
// its keys after each test. Its name hides the store class here, hence the qualified
// kelvora::shell::TokenStore.
class TokenStore : public testing::Test {
 protected:
  void TearDown() override {
    // Removing an absent entry succeeds, so one list serves tests that wrote only some of these
    // keys. A new key used in a test must be added here.
    for (const char* key : {"access_token", "refresh_token", "big"}) EXPECT_TRUE(remove(store_, key));
  }
  kelvora::shell::TokenStore store_{{.service = kService}};
};

TEST_F(TokenStore, SetsGetsOverwritesAndRemovesEntriesByKey) {
  auto absent = get(store_, "access_token");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(*absent, std::nullopt);

  ASSERT_TRUE(set(store_, "access_token", "old"));
  auto written = set(store_, "access_token", kAccess);
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_TRUE(set(store_, "refresh_token", "refresh-77d1e2"));
  EXPECT_EQ(*get(store_, "access_token"), kAccess);
  EXPECT_EQ(*get(store_, "refresh_token"), "refresh-77d1e2");
  EXPECT_TRUE(credential_exists(kService + "/access_token"));

  // Entries belong to their service: another application sees none of them.
  kelvora::shell::TokenStore other({.service = "tr.kelvora.other"});
  EXPECT_EQ(*get(other, "access_token"), std::nullopt);
  // A new store object (as after a restart) finds what was written.
  kelvora::shell::TokenStore again({.service = kService});
  EXPECT_EQ(*get(again, "refresh_token"), "refresh-77d1e2");

  ASSERT_TRUE(remove(store_, "access_token"));
  EXPECT_EQ(*get(store_, "access_token"), std::nullopt);
  EXPECT_FALSE(credential_exists(kService + "/access_token"));
  EXPECT_EQ(*get(store_, "refresh_token"), "refresh-77d1e2");
  EXPECT_TRUE(remove(store_, "access_token")) << "removing an absent entry is no failure";
}

// The two-byte count leaves 2558 bytes in the first credential. So 2558 bytes still fit in one and
// 2559 need a second; 2558 + 2560 = 5118 fill two and 5119 start a third. The largest size, 65536,
// takes 26.
TEST_F(TokenStore, ValuesBeyondOneCredentialsSizeRoundTripAtEverySize) {
  // A credential holds 2560 bytes; the first part also carries the count.
  for (std::size_t size : {0u, 1u, 2557u, 2558u, 2559u, 2560u, 5118u, 5119u, 40000u, 64u * 1024u}) {
    SCOPED_TRACE(size);
    // Cuts the text to the exact byte count, possibly through the middle of a letter. The store
    // works on bytes, so even that must come back unchanged.
    const std::string value = token_of(size).substr(0, size);
    auto written = set(store_, "big", value);
    ASSERT_TRUE(written) << written.error().message;
    auto read = get(store_, "big");
    ASSERT_TRUE(read) << read.error().message;
    // For size 0 this requires an empty string that is present, as opposed to no entry.
    ASSERT_TRUE(*read);
    EXPECT_EQ(**read, value);
  }
}

TEST_F(TokenStore, AShorterValueLeavesNoPartsOfTheLongerOneBehind) {
  ASSERT_TRUE(set(store_, "big", token_of(64u * 1024u)));
  // The first part has the bare name, so "/1" is the second credential.
  EXPECT_TRUE(credential_exists(kService + "/big/1"));
  ASSERT_TRUE(set(store_, "big", "short"));
  EXPECT_EQ(*get(store_, "big"), "short");
  EXPECT_FALSE(credential_exists(kService + "/big/1"));

  ASSERT_TRUE(set(store_, "big", token_of(10000)));
  ASSERT_TRUE(remove(store_, "big"));
  // 10000 bytes take four credentials: 2558 in the first and 7442 over three more. They are "big"
  // and "big/1" to "big/3"; the loop also looks one past the last.
  for (int part = 0; part < 5; ++part) {
    std::string target = kService + "/big";
    if (part > 0) target += '/' + std::to_string(part);
    EXPECT_FALSE(credential_exists(target)) << target;
  }
}

TEST_F(TokenStore, AnEntryWithAMissingPartReadsAsAFailureNotAsAShortToken) {
  ASSERT_TRUE(set(store_, "big", token_of(10000)));
  // Deleted behind the store's back, so the count in the first part still says four.
  ASSERT_TRUE(CredDeleteW(kelvora::wide_of(kService + "/big/2").c_str(), CRED_TYPE_GENERIC, 0));
  // This tests the Result, not the optional inside it: an entry reported as absent would be a
  // success and fail the test.
  EXPECT_FALSE(get(store_, "big"));
}

}  // namespace
