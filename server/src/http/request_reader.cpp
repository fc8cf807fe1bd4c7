/*
 * Turns a connection's bytes into one Request at a time, or into the status to refuse it with.
 * feed holds a head back until its blank line is in, screens it for folded lines, then lets Beast
 * parse it, and check_head applies the rules on version, sizes, encoding, method and Expect. Bytes
 * that feed does not count as taken must be offered again on the next call, with the new ones
 * behind them. Once the reader is done, take moves the message out and splits its target and form;
 * serve_bytes repeats this with a fresh reader for each request.
 */
#include "request_reader.h"

#include <boost/beast/http/error.hpp>

#include <array>

#include "router.h"

namespace kelvora::http {

namespace beast_http = boost::beast::http;

namespace {

// The methods the service knows; any other is answered 501.
constexpr std::array<std::string_view, 7> kMethods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

// An obsolete folded line (CRLF then a blank) within the head: Beast would
// join it to the line before, a proxy in front might not.
bool has_folded_line(std::string_view head) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    if (at + 2 < head.size() && (head[at + 2] == ' ' || head[at + 2] == '\t')) return true;
  }
  return false;
}

int refusal_status(const boost::beast::error_code& error) {
  if (error == beast_http::error::header_limit) return 431;
  if (error == beast_http::error::body_limit) return 413;
  return 400;
}

}  // namespace

RequestReader::RequestReader(const RequestLimits& limits) : limits_(limits) {
  parser_.header_limit(static_cast<std::uint32_t>(limits_.head_bytes));
  parser_.body_limit(limits_.body_bytes);
  parser_.eager(true);
}

std::size_t RequestReader::feed(std::string_view bytes) {
  std::size_t used = 0;
  // Empty lines a client may send before a request are dropped.
  while (!started_ && !bytes.empty()) {
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\r\n") {
      bytes.remove_prefix(2);
      used += 2;
    } else if (bytes == "\r") {
      // A lone CR may be the first half of an empty line, so it stays with the caller and does not
      // yet start the request.
      return used;
    } else {
      started_ = true;
    }
  }
  while (!bytes.empty() && !parser_.is_done() && !refusal_) {
    if (!parser_.is_header_done()) {
      // Beast parses a head once its end is in; look at the whole of it then.
      std::size_t from = head_scanned_ > 3 ? head_scanned_ - 3 : 0;
      // Stepping back three bytes finds an end mark split between two calls: after 100 bytes
      // ending in "\r\n\r", the search resumes at 97. The offset stays right because no byte of an
      // unfinished head is taken.
      std::size_t end = bytes.find("\r\n\r\n", from);
      if (end == std::string_view::npos) {
        head_scanned_ = bytes.size();
        if (bytes.size() > limits_.head_bytes) refuse(431);
        return used;
      }
      if (has_folded_line(bytes.substr(0, end + 2))) {
        refuse(400);
        return used;
      }
    }
    boost::beast::error_code error;
    std::size_t took = parser_.put(boost::asio::const_buffer(bytes.data(), bytes.size()), error);
    used += took;
    bytes.remove_prefix(took);
    if (error == beast_http::error::need_more) break;
    if (error) {
      refuse(refusal_status(error));
      break;
    }
    if (parser_.is_header_done() && !head_checked_) check_head();
    // Without this, a put that takes nothing and reports no error would be repeated forever on the
    // same bytes.
    if (took == 0) break;
  }
  return used;
}

void RequestReader::check_head() {
  head_checked_ = true;
  const auto& head = parser_.get();
  const unsigned version = head.version();
  // Beast gives the version as major times ten plus minor, so 11 is HTTP/1.1.
  if (version != 10 && version != 11) return refuse(400);
  int transfer_encodings = 0;
  for (const auto& field : head) {
    if (field.name_string().size() + field.value().size() > limits_.field_bytes) return refuse(431);
    if (field.name() == beast_http::field::transfer_encoding) ++transfer_encodings;
  }
  // Transfer-Encoding passes only as a single field whose last coding is chunked; otherwise the
  // end of the body could not be told.
  if (transfer_encodings > 1 || (transfer_encodings == 1 && !parser_.chunked())) return refuse(400);
  std::string_view method(head.method_string().data(), head.method_string().size());
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) return refuse(501);
  if (head.target().size() > limits_.target_bytes) return refuse(414);
  auto expect = head.find(beast_http::field::expect);
  if (expect != head.end()) {
    std::string_view value(expect->value().data(), expect->value().size());
    if (!equals_ignoring_case(value, "100-continue")) return refuse(417);
    wants_continue_ = true;
  }
}

Request RequestReader::take() {
  // This empties the parser, so keep_alive has to be read before take, as serve_bytes does.
  auto message = parser_.release();
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  request.body = std::move(message.body());
  parse_target_and_form(request);
  return request;
}

std::string serve_bytes(const Router& router, std::string_view bytes, const RequestLimits& limits) {
  std::string out;
  while (!bytes.empty()) {
    RequestReader reader(limits);
    bytes.remove_prefix(reader.feed(bytes));
    if (auto status = reader.refusal()) return out + answer_bytes(failure_response(*status), false, false);
    // Bytes that stop in the middle of a request get no answer; the answers made so far are still
    // returned.
    if (!reader.done()) break;
    const bool keep_alive = reader.keep_alive();
    Request request = reader.take();
    Response response = router.handle(request);
    out += answer_bytes(response, keep_alive, request.method == "HEAD");
    if (!keep_alive) break;
  }
  return out;
}

}  // namespace kelvora::http
