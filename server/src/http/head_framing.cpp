/*
 * Finds where a request head ends and decides whether it frames a request unambiguously, before
 * the HTTP parser sees it. find_head is lenient about line endings so that a malformed head is
 * still recognised as complete; framing_fault then applies the strict rules to that span and names
 * the first fault it meets. refusal_answer builds the complete answer for a head that is turned
 * down. The functions keep no state, and the spans and views refer to the caller's bytes.
 */
#include "head_framing.h"

#include <algorithm>
#include <vector>

namespace kelvora::http {

namespace {

constexpr std::string_view kCrlf = "\r\n";
// More digits than this would not fit a length; the body limit is far below.
constexpr std::size_t kMaxLengthDigits = 18;

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  // Empty text is no token, which refuses a header line that starts with its colon.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return is_token_char(c); });
}

// Tab belongs to the syntax; anything else below 0x20, and DEL, does not, and
// the parser behind would cut a header value at a NUL and let the rest through.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

std::optional<std::string> request_line_fault(std::string_view line) {
  auto first = line.find(' ');
  // A missing first space is passed on as npos, so one test below covers lines with no space and
  // with one.
  auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return "request line is not three parts";
  }
  if (!is_token(line.substr(0, first))) return "method is not a token";
  if (second == first + 1) return "empty target";
  std::string_view version = line.substr(second + 1);
  // Compared exactly, so "http/1.1" and a version with a trailing blank are refused.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return "unknown version";
  return std::nullopt;
}

}  // namespace

// Offsets count from the start of the bytes given, skipped empty lines included. "GET / HTTP/1.1"
// with CRLF CRLF behind it gives begin 0 and end 18, one past the closing line.
std::optional<HeadSpan> find_head(std::string_view bytes) {
  std::size_t begin = 0;
  while (bytes.substr(begin, kCrlf.size()) == kCrlf) begin += kCrlf.size();
  // A bare LF ends a line too, so a head written with them is refused at once
  // instead of waiting for a CRLF that never comes.
  for (std::size_t at = bytes.find('\n', begin); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    std::size_t next = at + 1;
    if (next < bytes.size() && bytes[next] == '\n') return HeadSpan{begin, next + 1};
    if (bytes.substr(next, kCrlf.size()) == kCrlf) return HeadSpan{begin, next + kCrlf.size()};
  }
  // No closing line so far: the head is incomplete.
  return std::nullopt;
}

std::optional<std::string> framing_fault(std::string_view head) {
  if (head.size() < 2 * kCrlf.size() || head.substr(head.size() - 2 * kCrlf.size()) != "\r\n\r\n") {
    return "head not closed by an empty line";
  }
  std::vector<std::string_view> lines;
  // Cuts off the closing empty line but keeps the CRLF of the last header. Each remaining line
  // then ends in CRLF, so the find below succeeds every time.
  for (std::string_view rest = head.substr(0, head.size() - 2 * kCrlf.size() + kCrlf.size()); !rest.empty();) {
    auto end = rest.find(kCrlf);
    std::string_view line = rest.substr(0, end);
    if (line.empty()) return "empty line inside the head";
    // Catches a lone CR or LF, which another reader might take for a line end and so see different
    // headers.
    if (line.find_first_of("\r\n") != std::string_view::npos) return "line not ended by CRLF";
    if (std::any_of(line.begin(), line.end(), [](unsigned char c) { return is_control(c); })) {
      return "control byte";
    }
    lines.push_back(line);
    rest.remove_prefix(end + kCrlf.size());
  }
  if (lines.empty()) return "no request line";
  if (auto fault = request_line_fault(lines.front())) return fault;

  std::optional<std::string_view> content_length;
  int transfer_encodings = 0;
  bool chunked = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A continuation of the previous header's value is refused, not joined to it. Empty lines were
    // refused above, so front() has a character to read.
    if (line.front() == ' ' || line.front() == '\t') return "folded header line";
    auto colon = line.find(':');
    // A blank before the colon, as in "Content-Length : 5", fails here because a space is not a
    // token character.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return "header without a token name";
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Content-Length")) {
      bool number = !value.empty() && value.size() <= kMaxLengthDigits &&
                    std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
      if (!number) return "Content-Length is not a number";
      // A repeated length is accepted when the text is the same. The comparison is by text, so "5"
      // and "05" disagree.
      if (content_length && *content_length != value) return "Content-Length values disagree";
      content_length = value;
    } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
      ++transfer_encodings;
      // The whole value must be "chunked" in any case; a list such as "gzip, chunked" is refused
      // below.
      chunked = equals_ignoring_case(value, "chunked");
    }
  }
  // Waits until the headers are all read, since the two may come in either order. Each gives its
  // own end of the body, so together they leave the next request's start in doubt.
  if (transfer_encodings > 0 && content_length) return "Transfer-Encoding beside Content-Length";
  if (transfer_encodings > 1 || (transfer_encodings == 1 && !chunked)) return "Transfer-Encoding other than chunked";
  return std::nullopt;
}

// Any status but 431 gets the texts of 400. Content-Length comes from the string's size, which
// counts bytes: the Turkish letters take two each in UTF-8.
std::string refusal_answer(int status) {
  const std::string body =
      status == 431 ? R"({"message":"İstek başlığı çok büyük."})" : R"({"message":"Geçersiz istek."})";
  const char* reason = status == 431 ? "Request Header Fields Too Large" : "Bad Request";
  return "HTTP/1.1 " + std::to_string(status) + ' ' + reason +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace kelvora::http
