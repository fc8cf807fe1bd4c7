/*
 * Signs test users in through the server's own form and sends JSON calls with the token that
 * results. The form answers with a redirect link, the ticket in that link is exchanged for two
 * tokens, and later calls carry the access token. Replies become an Answer, so a lost connection
 * or a body that is not JSON is a value to check, while the sign-in and note helpers throw when a
 * step fails.
 */
#include <kelvora/server/testing/api_client.h>

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kelvora::testing {

ApiClient::ApiClient(const ServerProcess& server) : http_(server.host(), server.port()) {
  http_.set_connection_timeout(5);
  http_.set_read_timeout(20);
  http_.set_write_timeout(20);
}

Answer ApiClient::answer(const httplib::Result& result) {
  Answer a;
  if (!result) return a;
  a.status = result->status;
  a.headers = result->headers;
  // With exceptions off, a body that does not parse comes back as a discarded value, which is then
  // made null.
  a.body = json::parse(result->body, nullptr, false);
  if (a.body.is_discarded()) a.body = nullptr;
  return a;
}

httplib::Headers ApiClient::auth_headers() const {
  // Before sign-in no header is sent at all, so such calls arrive anonymous.
  if (access_token.empty()) return {};
  return {{"Authorization", "Bearer " + access_token}};
}

std::string ApiClient::ticket(const SignIn& who) {
  // Any provider other than "apple" takes the Google path.
  std::string path = who.provider == "apple" ? "/api/auth/apple/authorize" : "/auth/google/redirect?flow=desktop";
  httplib::Params form = {{"email", who.email}};
  if (who.calendar) form.emplace("calendar", "1");
  if (!who.plan.empty()) form.emplace("plan", who.plan);
  auto result = http_.Post(path, form);
  // httplib does not follow redirects unless told to, so the 302 itself arrives here and its link
  // can be read.
  if (!result || result->status != 302) throw std::runtime_error("sign-in form failed for " + who.email);
  std::string location = result->get_header_value("Location");
  std::string prefix = "kelvora://auth/" + who.provider + "?ticket=";
  // Searching backwards from position 0 can only match at the start, so this is a starts-with
  // check.
  if (location.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected sign-in link: " + location);
  return location.substr(prefix.size());
}

void ApiClient::sign_in(const SignIn& who) {
  auto exchanged = post("/auth/" + who.provider + "/exchange", json{{"ticket", ticket(who)}});
  if (exchanged.status != 200) throw std::runtime_error("ticket exchange failed");
  access_token = exchanged.body["access_token"];
  refresh_token = exchanged.body["refresh_token"];
}

// The query is written here rather than by httplib's Params overload: that
// one matches the path against a function-local static regex, built on first
// use inside the uninstrumented library, so ThreadSanitizer sees the first
// GET with a query on one thread and the next on another as a race.
std::string ApiClient::with_query(const std::string& path, const httplib::Params& query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](const std::string& text) {
    std::string out;
    // The bytes must be unsigned: isalnum is undefined for negative values, and the shift below
    // needs an index from 0 to 15. "ı" is the bytes C4 B1 and becomes %C4%B1.
    for (unsigned char c : text) {
      if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    return out;
  };
  std::string full = path;
  // A path that already has a query is continued: "/a?x=1" with y=2 becomes "/a?x=1&y=2".
  char separator = path.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    full += separator + encode(key) + '=' + encode(value);
    separator = '&';
  }
  return full;
}

Answer ApiClient::get(const std::string& path, const httplib::Params& query) {
  return answer(http_.Get(with_query("/api" + path, query), auth_headers()));
}

Answer ApiClient::post(const std::string& path, const json& body) {
  return answer(http_.Post("/api" + path, auth_headers(), body.dump(), "application/json"));
}

Answer ApiClient::patch(const std::string& path, const json& body) {
  return answer(http_.Patch("/api" + path, auth_headers(), body.dump(), "application/json"));
}

Answer ApiClient::del(const std::string& path) { return answer(http_.Delete("/api" + path, auth_headers())); }

// Unlike the other calls, this adds neither the /api prefix nor the token.
Answer ApiClient::raw(const std::string& method, const std::string& path, const httplib::Headers& headers,
                      const std::string& body) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  req.body = body;
  return answer(http_.send(req));
}

json wait_processed(ApiClient& client, std::int64_t transcript_id) {
  json detail;
  // 250 rounds with pauses of 20 ms make about 5 seconds, plus the time of the requests.
  for (int i = 0; i < 250; ++i) {
    detail = client.get("/transcripts/" + std::to_string(transcript_id)).body;
    // A reply that is not an object is tried again, but an error object without a status counts as
    // done and is returned at once.
    if (detail.is_object() && detail["status"] != "processing") return detail;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return detail;
}

// Both steps must succeed, 201 and then 200; otherwise it throws, so a test never goes on with a
// half-made note.
std::int64_t post_note(ApiClient& client, const std::string& text, const std::string& category) {
  auto created = client.post("/transcripts", json{{"raw_text", text}, {"source", "web"}});
  if (created.status != 201) throw std::runtime_error("posting a note failed");
  std::int64_t id = created.body["transcript"]["id"];
  auto confirmed =
      client.post("/transcripts/" + std::to_string(id) + "/confirm-category", json{{"category_name", category}});
  if (confirmed.status != 200) throw std::runtime_error("confirming a category failed");
  return id;
}

}  // namespace kelvora::testing
