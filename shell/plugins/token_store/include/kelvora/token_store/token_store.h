#pragma once
// Entries of the operating system's protected per-user credential store,
// by key. Each platform defines TokenStore::Impl (Linux: the Secret Service
// through libsecret, linux/token_store_secret.cpp; Windows: the Credential
// Manager, windows/token_store_credman.cpp, in this plugin's folder). There is no
// other backend: where the credential store cannot be used, operations fail;
// nothing is ever kept in a file of our own.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <kelvora/shell/result.h>

namespace kelvora::shell {

struct TokenStoreOptions {
  std::string service;  // names our entries, e.g. the application id
  // A locked store may sit on an unlock prompt for ever; past this, the
  // operation fails and the prompt is dismissed.
  std::chrono::milliseconds timeout{15'000};
};

// Completions run on the thread that started the operation, exactly once
// each: from its event loop on Linux; on Windows, whose Credential Manager
// calls are local and quick, before the operation returns.
using TokenRead = std::function<void(Result<std::optional<std::string>>)>;
using TokenDone = std::function<void(Result<void>)>;

class TokenStore {
 public:
  struct Impl;
  explicit TokenStore(TokenStoreOptions options);
  TokenStore(TokenStore&&) noexcept;
  TokenStore& operator=(TokenStore&&) noexcept;
  ~TokenStore();

  void get(const std::string& key, TokenRead done);
  void set(const std::string& key, const std::string& value, TokenDone done);
  void remove(const std::string& key, TokenDone done);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvora::shell
