// One request as it comes off a connection, bytes in and a Request out, with
// Boost.Beast's strict HTTP/1.1 parser and the service's limits. It does no
// reading itself, so the connections and the request fuzzer share it. A
// request that breaks a rule ends in a refusal: the status to answer with
// before the connection closes, because nothing after such a request can be
// told apart from the rest of it.
#pragma once

#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "message.h"

namespace kelvora::http {

struct RequestLimits {
  std::size_t head_bytes = 64 * 1024;   // request line and headers: 431 beyond
  std::size_t field_bytes = 8 * 1024;   // one header line: 431 beyond
  std::size_t target_bytes = 8 * 1024;  // the request target: 414 beyond
  std::size_t body_bytes = 1 << 20;     // 413 beyond, as soon as the head says so
};

// A body that grows as its bytes come, instead of reserving what the head
// announces: a head alone holds no memory for the body it promises.
struct GrowingBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::beast::error_code& ec) {
      std::size_t had = body_.size(), extra = boost::asio::buffer_size(buffers);
      body_.resize(had + extra);
      boost::asio::buffer_copy(boost::asio::buffer(body_.data() + had, extra), buffers);
      ec = {};
      return extra;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

class RequestReader {
 public:
  explicit RequestReader(const RequestLimits& limits);

  // Takes what it can of `bytes`; returns how many it took. Whatever follows
  // a whole request is the next request's.
  std::size_t feed(std::string_view bytes);

  bool started() const { return started_; }
  bool done() const { return parser_.is_done() && !refusal_; }
  // The status to refuse the request with; then the connection closes.
  std::optional<int> refusal() const { return refusal_; }
  // The client waits for "100 Continue" before it sends the body.
  bool wants_continue() const { return wants_continue_ && !parser_.is_done() && !refusal_; }
  void continue_sent() { wants_continue_ = false; }
  // Whether the connection may carry another request after this one.
  bool keep_alive() const { return parser_.get().keep_alive(); }

  // The whole request, once done.
  Request take();

 private:
  void refuse(int status) {
    if (!refusal_) refusal_ = status;
  }
  // The rules Beast leaves to its user, once the head is parsed.
  void check_head();

  RequestLimits limits_;
  boost::beast::http::request_parser<GrowingBody> parser_;
  bool started_ = false;
  bool head_checked_ = false;
  bool wants_continue_ = false;
  // How far the search for the end of the head has looked.
  std::size_t head_scanned_ = 0;
  std::optional<int> refusal_;
};

// Serves whole requests given as bytes, as a connection would bring them, and
// returns the bytes of the answers (the request fuzzer's way in).
class Router;
std::string serve_bytes(const Router& router, std::string_view bytes, const RequestLimits& limits = {});

}  // namespace kelvora::http
