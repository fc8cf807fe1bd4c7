/*
 * Turns a handler that returns a Reply into a router callback: the verb methods put /api before
 * the path and pass the handler through wrap. The callback checks the bearer token with the store
 * unless the route is open, then bounds and parses the body of a post or patch, then runs the
 * handler and sends its Reply as JSON. A step that fails answers at once and the handler does not
 * run. The free functions build the failure replies that the callback and the handlers share.
 */
#include "api.h"

#include <charconv>
#include <string_view>

namespace kelvora::http {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

void send(Response& res, const Reply& reply) {
  res.status = reply.status;
  // By default dump throws on text that is not valid UTF-8; with replace the bad bytes become
  // U+FFFD and the answer still goes out.
  res.set_content(reply.body.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

std::string bearer_token(const Request& req) {
  const std::string header = req.header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme is matched case-sensitively. A bare "Bearer " is 7 bytes, no longer than the
  // scheme, so it gives the same empty token as a missing header.
  if (header.size() <= kScheme.size() || header.compare(0, kScheme.size(), kScheme) != 0) return {};
  return header.substr(kScheme.size());
}

}  // namespace

bool nesting_within(std::string_view text, int most) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string and brackets after it stay
      // uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > most) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

Reply failure(int status, std::string message) { return {status, json{{"message", std::move(message)}}}; }

Reply signed_out() { return failure(401, "Oturum geçersiz ya da süresi dolmuş."); }

Reply invalid(const std::string& field, std::string message) {
  return {422, json{{"message", message}, {"errors", json{{field, json::array({message})}}}}};
}

std::optional<std::int64_t> Call::path_id() const {
  // matches[0] is the whole path, so an id needs a second entry.
  if (request.matches.size() < 2) return std::nullopt;
  const std::string& text = request.matches[1];
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits must be used up and fit 64 bits: 9223372036854775808, one past the largest value,
  // gives nothing instead of wrapping.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

store::Session Call::session() const { return {user_id, bearer_token(request)}; }

Reply refused(store::Refusal refusal, const char* not_found, const char* conflict) {
  switch (refusal) {
    case store::Refusal::kSignedOut:
      return signed_out();
    case store::Refusal::kNotFound:
      return failure(404, not_found);
    case store::Refusal::kConflict:
      break;
  }
  // Without a conflict text from the route, this 409 carries an empty message.
  return failure(409, conflict);
}

std::optional<std::string> string_field(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

RouteHandler Api::wrap(Handler handler, Access access, Kind kind) {
  // The routes outlive this registrar: hold on to the store, not to `this`.
  return [&store = store_, handler = std::move(handler), access, kind](const Request& req, Response& res) {
    Call call{req, store, 0, json::object()};
    // The store's writes check the token again in their own transaction, so
    // an account deleted meanwhile is seen as gone (401), not as a broken write.
    if (access == Access::kSignedIn) {
      auto user = store.authenticate(bearer_token(req));
      if (!user) return send(res, signed_out());
      call.user_id = *user;
    }
    // An empty body is not valid JSON, so parsing it would answer 400; skipping it leaves the
    // empty object set above. Kinds other than kWriteWithBody ignore their body.
    if (kind == Kind::kWriteWithBody && !req.body.empty()) {
      // Nesting is bounded before parsing: a body of nested arrays costs
      // far more memory parsed than its bytes, and its parse and destruction
      // recurse once per level.
      if (!nesting_within(req.body, kMaxJsonDepth)) return send(res, failure(400, "İstek gövdesi çok derin iç içe."));
      // With exceptions off, a syntax error comes back as a discarded value.
      call.body = json::parse(req.body, nullptr, false);
      if (call.body.is_discarded()) return send(res, failure(400, "İstek gövdesi geçerli JSON değil."));
      if (!call.body.is_object()) return send(res, failure(400, "İstek gövdesi bir JSON nesnesi olmalı."));
    }
    send(res, handler(call));
  };
}

void Api::get(const std::string& path, Handler handler, Access access) {
  router_.get("/api" + path, wrap(std::move(handler), access, Kind::kRead));
}
void Api::post(const std::string& path, Handler handler, Access access) {
  router_.post("/api" + path, wrap(std::move(handler), access, Kind::kWriteWithBody));
}
void Api::patch(const std::string& path, Handler handler, Access access) {
  router_.patch("/api" + path, wrap(std::move(handler), access, Kind::kWriteWithBody));
}
void Api::del(const std::string& path, Handler handler, Access access) {
  router_.del("/api" + path, wrap(std::move(handler), access, Kind::kWrite));
}

}  // namespace kelvora::http
