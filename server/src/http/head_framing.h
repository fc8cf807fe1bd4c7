// Request heads as they come off a connection: where one ends, and whether it
// frames a request unambiguously. A head that does not is answered once and
// its connection closed, because nothing after it on the connection can be
// told apart from the rest of a misread request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::http {

// Heads longer than this are refused (431) rather than buffered further.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct HeadSpan {
  std::size_t begin;  // past the empty lines a client may send before a request
  std::size_t end;    // past the empty line that closes the head
};

// Where the first head in `bytes` lies, once its closing empty line is in.
std::optional<HeadSpan> find_head(std::string_view bytes);

// Why `head` (request line to closing empty line) frames no request: a line
// not ended by CRLF, a control byte, a request line other than
// "METHOD SP target SP HTTP/1.x", a header line without a token name and a
// colon, a folded line, Content-Length values that disagree or are not
// numbers, Transfer-Encoding beside Content-Length or other than "chunked".
// Nothing when it is framed.
std::optional<std::string> framing_fault(std::string_view head);

// The whole answer sent for a head that is refused before routing, with
// "Connection: close": 400 for an unframed head, 431 for one too long.
std::string refusal_answer(int status);

}  // namespace kelvora::http
