// Token store over the Windows Credential Manager: generic credentials of
// the signed-in user, named "<service>/<key>". A credential's secret holds at
// most CRED_MAX_CREDENTIAL_BLOB_SIZE (2560) bytes and a token may be up to
// 64 KiB, so a value is kept in parts: "<service>/<key>" holds a two-byte
// part count and the first part, "<service>/<key>/<n>" the n-th. Keys never
// contain '/', so no key's parts can be another key's entry.
//
// The calls are local and quick: every operation completes before it returns.
#include <windows.h>
#include <wincred.h>

#include <cstdint>
#include <utility>

#include <kelvora/token_store/token_store.h>
#include <kelvora/common/utf8.h>
#include <kelvora/common/windows_error.h>

namespace kelvora::shell {
namespace {

constexpr std::size_t kHeaderBytes = 2;
constexpr std::size_t kFirstPartBytes = CRED_MAX_CREDENTIAL_BLOB_SIZE - kHeaderBytes;
constexpr std::size_t kPartBytes = CRED_MAX_CREDENTIAL_BLOB_SIZE;

struct CredentialFree {
  void operator()(PCREDENTIALW c) const { CredFree(c); }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredentialFree>;

Error windows_error(const char* what, DWORD code) {
  return failure(std::string("credential store: ") + what + ": " + kelvora::windows_error_text(code));
}

// Absent is an answer, not a failure.
Result<std::optional<std::string>> read_blob(const std::wstring& target) {
  PCREDENTIALW raw = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
    return windows_error("read", code);
  }
  CredentialPtr credential(raw);
  const auto* bytes = reinterpret_cast<const char*>(credential->CredentialBlob);
  return std::optional<std::string>{std::string(bytes, credential->CredentialBlobSize)};
}

Result<void> write_blob(const std::wstring& target, const std::wstring& user, const std::string& blob) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.UserName = const_cast<wchar_t*>(user.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
  // This user on this machine only: sign-in tokens do not roam.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) return windows_error("write", GetLastError());
  return success();
}

Result<void> delete_blob(const std::wstring& target) {
  if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return success();
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_FOUND) return success();
  return windows_error("remove", code);
}

std::size_t part_count_of(const std::string& first) {
  if (first.size() < kHeaderBytes) return 0;
  return static_cast<unsigned char>(first[0]) | (static_cast<std::size_t>(static_cast<unsigned char>(first[1])) << 8);
}

}  // namespace

struct TokenStore::Impl {
  TokenStoreOptions options;

  std::wstring target(const std::string& key, std::size_t part = 0) const {
    std::string name = options.service + "/" + key;
    if (part > 0) {
      name += '/';
      name += std::to_string(part);
    }
    return kelvora::wide_of(name);
  }

  // The number of parts the stored entry has, 0 when there is none.
  Result<std::size_t> stored_parts(const std::string& key) const {
    auto first = read_blob(target(key));
    if (!first) return first.error();
    return *first ? part_count_of(**first) : 0;
  }

  Result<std::optional<std::string>> get(const std::string& key) const {
    auto first = read_blob(target(key));
    if (!first || !*first) return first;
    const std::size_t parts = part_count_of(**first);
    if (parts == 0) return failure("credential store: the entry for " + key + " is damaged");
    std::string value = (*first)->substr(kHeaderBytes);
    for (std::size_t n = 1; n < parts; ++n) {
      auto part = read_blob(target(key, n));
      if (!part) return part.error();
      if (!*part) return failure("credential store: the entry for " + key + " is damaged");
      value += **part;
    }
    return std::optional<std::string>{std::move(value)};
  }

  Result<void> set(const std::string& key, const std::string& value) const {
    auto old_parts = stored_parts(key);
    const std::size_t rest = value.size() > kFirstPartBytes ? value.size() - kFirstPartBytes : 0;
    const std::size_t parts = 1 + (rest + kPartBytes - 1) / kPartBytes;
    if (parts > 0xFFFF) return failure("credential store: the value is too large");
    const std::wstring user = kelvora::wide_of(key);
    // Later parts first, the entry itself last: the part count a reader
    // finds never names parts that are not written yet.
    for (std::size_t n = 1; n < parts; ++n) {
      const std::size_t offset = kFirstPartBytes + (n - 1) * kPartBytes;
      if (auto written = write_blob(target(key, n), user, value.substr(offset, kPartBytes)); !written) return written;
    }
    std::string first;
    first.push_back(static_cast<char>(parts & 0xFF));
    first.push_back(static_cast<char>(parts >> 8));
    first += value.substr(0, kFirstPartBytes);
    if (auto written = write_blob(target(key), user, first); !written) return written;
    // Parts of a longer value written before.
    for (std::size_t n = parts; old_parts && n < *old_parts; ++n) (void)delete_blob(target(key, n));
    return success();
  }

  Result<void> remove(const std::string& key) const {
    auto parts = stored_parts(key);
    if (!parts) return parts.error();
    if (auto removed = delete_blob(target(key)); !removed) return removed;
    for (std::size_t n = 1; n < *parts; ++n) (void)delete_blob(target(key, n));
    return success();
  }
};

TokenStore::TokenStore(TokenStoreOptions options) : impl_(std::make_unique<Impl>(Impl{std::move(options)})) {}
TokenStore::TokenStore(TokenStore&&) noexcept = default;
TokenStore& TokenStore::operator=(TokenStore&&) noexcept = default;
TokenStore::~TokenStore() = default;

void TokenStore::get(const std::string& key, TokenRead done) { done(impl_->get(key)); }

void TokenStore::set(const std::string& key, const std::string& value, TokenDone done) { done(impl_->set(key, value)); }

void TokenStore::remove(const std::string& key, TokenDone done) { done(impl_->remove(key)); }

}  // namespace kelvora::shell
