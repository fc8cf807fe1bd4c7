/*
 * Works on HTTP messages held in memory: splits a request's target and form body into path and
 * params, finds headers whatever their case, and writes a Response out as bytes. Query and form
 * fields pass through one splitter into the same multimap, so parse_target_and_form has to run
 * after target, headers and body are set and before param is asked. Fields are split first and
 * decoded after, so an encoded & or = stays inside its name or value.
 */
#include "message.h"

#include <algorithm>

namespace kelvora::http {

namespace {

// Folds ASCII letters only, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Adds to what is there already. "a=1&&b&c=x=y" gives a "1", b an empty value and c "x=y": empty
// fields are skipped and only the first = splits.
void add_fields(std::string_view text, std::multimap<std::string, std::string>& into) {
  while (!text.empty()) {
    std::size_t end = text.find('&');
    std::string_view field = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (field.empty()) continue;
    std::size_t equals = field.find('=');
    std::string name = percent_decode(field.substr(0, equals), true);
    std::string value =
        equals == std::string_view::npos ? std::string() : percent_decode(field.substr(equals + 1), true);
    into.emplace(std::move(name), std::move(value));
  }
}

const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      // The status line stays valid, since HTTP allows an empty reason after the space.
      return "";
  }
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The first match wins. The view borrows the stored value, so copy it if it must outlive the
// request.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// A missing header and an empty one look alike here; call header() where the difference matters.
std::string Request::header_value(std::string_view name) const { return std::string(header(name).value_or("")); }

std::string Request::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// Replaces the value of a name already set in any case, so a header goes out once.
void Response::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (equals_ignoring_case(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must be there: "%41" becomes 4 * 16 + 1 = 65, "A", while "100%" and "%zz" stay
    // as they are.
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

void parse_target_and_form(Request& request) {
  std::string_view target = request.target;
  std::size_t question = target.find('?');
  // A + in the path is a literal plus; it means a space only in query and form fields.
  request.path = percent_decode(target.substr(0, question), false);
  if (question != std::string_view::npos) add_fields(target.substr(question + 1), request.params);
  std::string_view type = request.header(std::string_view("Content-Type")).value_or("");
  // Drops parameters such as "; charset=utf-8", which would make the comparison below fail.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  if (equals_ignoring_case(type, "application/x-www-form-urlencoded")) add_fields(request.body, request.params);
}

std::string answer_bytes(const Response& response, bool keep_alive, bool head_request) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + ' ' + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  // A 204 carries no body and says no length.
  const bool bodiless = response.status == 204;
  if (!bodiless) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // HTTP/1.1 connections persist unless told otherwise, so only the closing is announced.
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  // An answer to HEAD states the length its body would have, but leaves the body out.
  if (!head_request && !bodiless) out += response.body;
  return out;
}

}  // namespace kelvora::http
