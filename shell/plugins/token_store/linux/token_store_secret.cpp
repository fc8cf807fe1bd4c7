// Token store over the freedesktop Secret Service (GNOME Keyring, KWallet)
// through libsecret. The service is spoken to directly rather than through
// libsecret's password helpers, whose backend choice can fall back to a
// file of their own.
#include <libsecret/secret.h>

#include <utility>

#include <kelvora/token_store/token_store.h>

namespace kelvora::shell {
namespace {

template <typename T, void (*Free)(T*)>
struct GFree {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using HashTablePtr = std::unique_ptr<GHashTable, GFree<GHashTable, g_hash_table_unref>>;
void unref_value(SecretValue* v) { secret_value_unref(v); }
using ValuePtr = std::unique_ptr<SecretValue, GFree<SecretValue, unref_value>>;
using ErrorPtr = std::unique_ptr<GError, GFree<GError, g_error_free>>;

void unref_object(GCancellable* c) { g_object_unref(c); }
using CancellablePtr = std::unique_ptr<GCancellable, GFree<GCancellable, unref_object>>;

using Completion = std::function<void(Result<std::optional<std::string>>)>;

// One operation in flight. Owned by libsecret's completion callback, which
// GIO always calls, also after a cancellation. The timer answers first when
// the service does not, and that answer is the one the caller gets.
struct Operation {
  Completion complete;
  CancellablePtr cancellable{g_cancellable_new()};
  guint timer = 0;
  bool answered = false;

  void answer(Result<std::optional<std::string>> result) {
    if (answered) return;
    answered = true;
    complete(std::move(result));
  }
};

gboolean on_timeout(gpointer data) {
  auto* op = static_cast<Operation*>(data);
  op->timer = 0;
  op->answer(failure("the credential store did not answer in time"));
  g_cancellable_cancel(op->cancellable.get());
  return G_SOURCE_REMOVE;
}

// Takes back ownership from libsecret's callback and stops the timer.
std::unique_ptr<Operation> reclaim(gpointer data) {
  std::unique_ptr<Operation> op(static_cast<Operation*>(data));
  if (op->timer != 0) g_source_remove(op->timer);
  op->timer = 0;
  return op;
}

Error secret_error(GError* error) {
  return failure(std::string("credential store: ") + (error ? error->message : "unknown failure"));
}

void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
  auto op = reclaim(data);
  GError* raw = nullptr;
  ValuePtr value(secret_service_lookup_finish(nullptr, result, &raw));
  ErrorPtr error(raw);
  if (error) return op->answer(secret_error(error.get()));
  if (!value) return op->answer(std::optional<std::string>{});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  op->answer(std::optional<std::string>{std::string(bytes, length)});
}

void on_written(GObject*, GAsyncResult* result, gpointer data,
                gboolean (*finish)(SecretService*, GAsyncResult*, GError**)) {
  auto op = reclaim(data);
  GError* raw = nullptr;
  finish(nullptr, result, &raw);
  ErrorPtr error(raw);
  if (error) return op->answer(secret_error(error.get()));
  op->answer(std::optional<std::string>{});
}

void on_store(GObject* source, GAsyncResult* result, gpointer data) {
  on_written(source, result, data, secret_service_store_finish);
}

// Clearing an entry that does not exist is no failure.
void on_clear(GObject* source, GAsyncResult* result, gpointer data) {
  on_written(source, result, data, secret_service_clear_finish);
}

Completion as_done(TokenDone done) {
  return [done = std::move(done)](Result<std::optional<std::string>> result) {
    if (result) return done(success());
    done(result.error());
  };
}

}  // namespace

struct TokenStore::Impl {
  explicit Impl(TokenStoreOptions opts) : options(std::move(opts)), schema_name(options.service + ".Token") {
    schema.name = schema_name.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  HashTablePtr attributes(const std::string& key) const {
    return HashTablePtr(
        secret_attributes_build(&schema, "service", options.service.c_str(), "key", key.c_str(), nullptr));
  }

  // Starts the timer and hands the operation to libsecret as its user data.
  gpointer start(Completion complete, GCancellable** cancellable) const {
    auto op = std::make_unique<Operation>();
    op->complete = std::move(complete);
    op->timer = g_timeout_add(static_cast<guint>(options.timeout.count()), on_timeout, op.get());
    *cancellable = op->cancellable.get();
    return op.release();
  }

  TokenStoreOptions options;
  std::string schema_name;
  SecretSchema schema{};
};

TokenStore::TokenStore(TokenStoreOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
TokenStore::TokenStore(TokenStore&&) noexcept = default;
TokenStore& TokenStore::operator=(TokenStore&&) noexcept = default;
TokenStore::~TokenStore() = default;

void TokenStore::get(const std::string& key, TokenRead done) {
  GCancellable* cancellable = nullptr;
  gpointer op = impl_->start(std::move(done), &cancellable);
  secret_service_lookup(nullptr, &impl_->schema, impl_->attributes(key).get(), cancellable, on_lookup, op);
}

void TokenStore::set(const std::string& key, const std::string& value, TokenDone done) {
  GCancellable* cancellable = nullptr;
  gpointer op = impl_->start(as_done(std::move(done)), &cancellable);
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  const std::string label = impl_->options.service + " " + key;
  secret_service_store(nullptr, &impl_->schema, impl_->attributes(key).get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                       secret.get(), cancellable, on_store, op);
}

void TokenStore::remove(const std::string& key, TokenDone done) {
  GCancellable* cancellable = nullptr;
  gpointer op = impl_->start(as_done(std::move(done)), &cancellable);
  secret_service_clear(nullptr, &impl_->schema, impl_->attributes(key).get(), cancellable, on_clear, op);
}

}  // namespace kelvora::shell
