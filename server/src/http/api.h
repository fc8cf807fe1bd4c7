// The JSON API's plumbing: one database connection per call, bearer-token
// authentication, JSON bodies in and out, and Turkish failure messages.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pool.h"
#include "settings.h"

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
  const httplib::Request& request;
  db::Database& db;
  std::int64_t user_id;  // 0 on routes that need no sign-in
  json body;             // the JSON object sent, or an empty object

  // The numeric id captured by the route pattern; nothing when it does not fit.
  std::optional<std::int64_t> path_id() const;
  // Whether the bearer token still signs in this call's user; a route that
  // reads before it writes asks inside its write transaction.
  bool still_signed_in() const;
};

using Handler = std::function<Reply(Call&)>;

enum class Access { kSignedIn, kOpen };

// When a signed-in write's transaction begins. Most routes write in one that
// spans the whole call; a route with heavy reads first (the category
// suggestion) opens its own after them, so they do not hold the write lock
// that every user's writes wait for, and checks still_signed_in() in it.
enum class Writes { kWholeCall, kAfterReads };

class Api {
 public:
  Api(httplib::Server& server, db::Pool& pool) : server_(server), pool_(pool) {}

  // `path` is relative to /api and may hold a regex group for an id: R"(/tasks/(\d+))".
  void get(const std::string& path, Handler handler, Access access = Access::kSignedIn);
  void post(const std::string& path, Handler handler, Access access = Access::kSignedIn,
            Writes writes = Writes::kWholeCall);
  void patch(const std::string& path, Handler handler, Access access = Access::kSignedIn);
  void del(const std::string& path, Handler handler, Access access = Access::kSignedIn);

 private:
  enum class Kind { kRead, kWriteWithBody, kWrite };
  httplib::Server::Handler wrap(Handler handler, Access access, Kind kind, Writes writes = Writes::kWholeCall);

  httplib::Server& server_;
  db::Pool& pool_;
};

// Turns uncaught exceptions and unrouted paths into JSON failures.
void install_error_handlers(httplib::Server& server);

// Reads a string field; nothing when it is missing or not a string.
std::optional<std::string> string_field(const json& body, const char* name);

}  // namespace kelvora::http
