// The JSON API's plumbing: bearer-token authentication through the store,
// JSON bodies in and out, and Turkish failure messages.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "router.h"
#include "settings.h"
#include "store/store.h"

namespace kelvora::http {

using nlohmann::json;

struct Reply {
  int status = 200;
  json body = json::object();
};

// {"message": text}; the pages show the message as it stands.
Reply failure(int status, std::string message);
// 422 with the message and the field it concerns.
Reply invalid(const std::string& field, std::string message);
// 401: the bearer token is not (or no longer) a valid one.
Reply signed_out();

struct Call {
  const Request& request;
  store::Store& store;
  std::int64_t user_id;  // 0 on routes that need no sign-in
  json body;             // the JSON object sent, or an empty object

  // The numeric id captured by the route pattern; nothing when it does not fit.
  std::optional<std::int64_t> path_id() const;
  // The caller as the store's writes check it again.
  store::Session session() const;
};

using Handler = std::function<Reply(Call&)>;

enum class Access { kSignedIn, kOpen };

class Api {
 public:
  Api(Router& router, store::Store& store) : router_(router), store_(store) {}

  // `path` is relative to /api and may hold a regex group for an id: R"(/tasks/(\d+))".
  void get(const std::string& path, Handler handler, Access access = Access::kSignedIn);
  void post(const std::string& path, Handler handler, Access access = Access::kSignedIn);
  void patch(const std::string& path, Handler handler, Access access = Access::kSignedIn);
  void del(const std::string& path, Handler handler, Access access = Access::kSignedIn);

 private:
  enum class Kind { kRead, kWriteWithBody, kWrite };
  RouteHandler wrap(Handler handler, Access access, Kind kind);

  Router& router_;
  store::Store& store_;
};

// The answer to a write the store refused for a signed-out caller, a missing
// record or a conflict; the route gives the texts of the last two.
Reply refused(store::Refusal refusal, const char* not_found, const char* conflict = "");

// JSON bodies nest at most this deep; deeper ones are refused (400).
inline constexpr int kMaxJsonDepth = 64;
// Whether no array or object in `text` lies deeper than `most`, strings
// skipped; says nothing of whether `text` is JSON.
bool nesting_within(std::string_view text, int most);

// Reads a string field; nothing when it is missing or not a string.
std::optional<std::string> string_field(const json& body, const char* name);

}  // namespace kelvora::http
