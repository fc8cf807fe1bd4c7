// The service's own request and answer, as the routes see them: the HTTP
// layer under them reads and writes the bytes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora::http {

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target before '?', percent-decoded
  // Query parameters, and the fields of a form-encoded body, decoded.
  std::multimap<std::string, std::string> params;
  // As sent: header values are never decoded.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The groups the route's pattern captured, the whole path first.
  std::vector<std::string> matches;

  // The first header of that name (any case); nothing when there is none.
  std::optional<std::string_view> header(std::string_view name) const;
  // The header's value, or "" when there is none.
  std::string header_value(std::string_view name) const;

  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  // The first value of the parameter, or "" when there is none.
  std::string param(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;

  // Replaces a header of that name, or adds it.
  void set_header(std::string name, std::string value);
  void set_content(std::string content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
  }
};

bool equals_ignoring_case(std::string_view a, std::string_view b);

// "%41+b" -> "A b" when `plus_is_space` (query and form fields), "A+b" for a path.
std::string percent_decode(std::string_view text, bool plus_is_space);

// Splits the target into its path and query parameters; a form-encoded
// body adds its fields.
void parse_target_and_form(Request& request);

// The answer's bytes: status line, headers with Content-Length, body (left
// out for a HEAD request); "Connection: close" when the connection ends.
std::string answer_bytes(const Response& response, bool keep_alive, bool head_request);

}  // namespace kelvora::http
