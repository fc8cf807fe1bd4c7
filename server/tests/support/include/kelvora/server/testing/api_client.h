// A small client of the service for tests: sign-in through the local page,
// and JSON calls with a bearer token.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <kelvora/server/testing/server_process.h>

namespace kelvora::testing {

using nlohmann::json;

struct Answer {
  int status = 0;  // 0 when no answer came
  json body;       // null when the body is not JSON
  httplib::Headers headers;
};

struct SignIn {
  std::string email;
  std::string provider = "google";
  bool calendar = false;
  std::string plan;  // empty: leave as it is
};

class ApiClient {
 public:
  explicit ApiClient(const ServerProcess& server);

  // Posts the sign-in form and returns the ticket from the kelvora:// link.
  std::string ticket(const SignIn& who);
  // Form sign-in and ticket exchange; the client then carries the new tokens.
  void sign_in(const SignIn& who);

  Answer get(const std::string& path, const httplib::Params& query = {});
  Answer post(const std::string& path, const json& body);
  Answer patch(const std::string& path, const json& body);
  Answer del(const std::string& path);
  // A request with explicit headers (CORS, odd tokens).
  Answer raw(const std::string& method, const std::string& path, const httplib::Headers& headers,
             const std::string& body = "");

  std::string access_token;
  std::string refresh_token;

 private:
  httplib::Headers auth_headers() const;
  static Answer answer(const httplib::Result& result);
  static std::string with_query(const std::string& path, const httplib::Params& query);

  httplib::Client http_;
};

// Polls a transcript until it leaves "processing" (the worker is done) or a
// few seconds pass; returns the last detail seen.
json wait_processed(ApiClient& client, std::int64_t transcript_id);

// Creates a transcript and confirms its category; returns its id.
std::int64_t post_note(ApiClient& client, const std::string& text, const std::string& category);

}  // namespace kelvora::testing
