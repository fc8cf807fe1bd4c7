#include "server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>
#include <optional>

namespace kelvora::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::beast::error_code;

namespace {

// A 1 MiB body comes in 16 reads, each a turn of its connection among the
// others: 16 KiB reads put a normal request behind four times as many turns
// beside 768 such bodies.
constexpr std::size_t kReadChunk = 65536;
// After a refusal the connection reads and drops what the client still sends,
// for this long at most, so the refusal is not lost to a reset.
constexpr std::chrono::milliseconds kLingerTime{1000};

struct Shared {
  const Router& router;
  const ServerLimits& limits;
  StoreThreads& store_threads;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared shared) : stream_(std::move(socket)), shared_(shared) {}

  void start() { next_request(); }

 private:
  void next_request() {
    reader_.emplace(shared_.limits.request);
    request_begun_ = false;
    stream_.expires_after(shared_.limits.idle_timeout);
    take_buffered();
  }

  // Hands the buffered bytes to the reader, then acts on what it has.
  void take_buffered() {
    if (buffer_.size() > 0) {
      const auto data = buffer_.data();
      buffer_.consume(reader_->feed(std::string_view(static_cast<const char*>(data.data()), data.size())));
    }
    if (auto status = reader_->refusal()) return refuse(*status);
    if (reader_->done()) return dispatch();
    if (reader_->started() && !request_begun_) {
      request_begun_ = true;
      stream_.expires_after(shared_.limits.request_deadline);
    }
    if (reader_->wants_continue()) {
      reader_->continue_sent();
      return write("HTTP/1.1 100 Continue\r\n\r\n", [](Connection& c) { c.read_more(); });
    }
    read_more();
  }

  void read_more() {
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](const error_code& error, std::size_t got) {
                              self->buffer_.commit(got);
                              // Closed, failed or past its deadline: what was
                              // read of a request is dropped with it.
                              if (error) return self->close();
                              self->take_buffered();
                            });
  }

  // The request is in: its route runs on a store thread, and the answer is
  // written back on this connection's strand.
  void dispatch() {
    const bool keep_alive = reader_->keep_alive() && ++served_ < shared_.limits.requests_per_connection;
    auto request = std::make_shared<Request>(reader_->take());
    reader_.reset();
    stream_.expires_never();
    shared_.store_threads.enqueue([self = shared_from_this(), request, keep_alive] {
      Response response = self->shared_.router.handle(*request);
      std::string bytes = answer_bytes(response, keep_alive, request->method == "HEAD");
      asio::post(self->stream_.get_executor(), [self, bytes = std::move(bytes), keep_alive]() mutable {
        self->write(std::move(bytes), [keep_alive](Connection& c) {
          if (keep_alive)
            c.next_request();
          else
            c.linger();
        });
      });
    });
  }

  void refuse(int status) {
    write(answer_bytes(failure_response(status), false, false), [](Connection& c) { c.linger(); });
  }

  template <typename Then>
  void write(std::string bytes, Then then) {
    out_ = std::move(bytes);
    stream_.expires_after(shared_.limits.write_timeout);
    asio::async_write(stream_, asio::buffer(out_),
                      [self = shared_from_this(), then](const error_code& error, std::size_t) {
                        if (error) return self->close();
                        then(*self);
                      });
  }

  // Our side is done: the client sees the end of the answers, and what it
  // still sends is read and dropped until it closes too or time is up.
  void linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    drop_input();
  }

  void drop_input() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                              if (error) return self->close();
                              self->drop_input();
                            });
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  boost::beast::tcp_stream stream_;
  Shared shared_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestReader> reader_;
  bool request_begun_ = false;
  std::size_t served_ = 0;
  std::string out_;
};

}  // namespace

Server::Server(const Router& router, ServerLimits limits)
    : router_(router), limits_(limits), acceptor_(io_), store_threads_(limits_.store_threads) {}

Server::~Server() {
  stop();
  store_threads_.shutdown();
}

std::variant<int, std::string> Server::bind_exclusive(const std::string& host, int port) {
  const std::string where = host + ':' + std::to_string(port);
  error_code error;
  tcp::resolver resolver(io_);
  auto found =
      resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error || found.empty()) return "cannot listen on " + where + ": " + (error ? error.message() : "no address");
  tcp::endpoint endpoint = found.begin()->endpoint();
  acceptor_.open(endpoint.protocol(), error);
  // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT;
  // without SO_REUSEPORT a second server cannot bind the same port.
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(limits_.listen_backlog, error);
  if (error) {
    if (acceptor_.is_open()) acceptor_.close();
    if (error == asio::error::address_in_use) return "cannot listen on " + where + ": the port is already in use";
    return "cannot listen on " + where + ": " + error.message();
  }
  return static_cast<int>(acceptor_.local_endpoint().port());
}

void Server::accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](const error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!error) {
      // Answers go out in one write, but a 100 Continue comes before one:
      // neither waits for the client's delayed acknowledgement.
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(std::move(socket), Shared{router_, limits_, store_threads_})->start();
      return accept();
    }
    // Out of descriptors or the like: try again shortly rather than spin.
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(10));
    timer->async_wait([this, timer](const error_code&) { accept(); });
  });
}

void Server::run() {
  accept();
  std::vector<std::jthread> others;
  for (int i = 1; i < limits_.io_threads; ++i) others.emplace_back([this] { io_.run(); });
  io_.run();
}

void Server::stop() { io_.stop(); }

}  // namespace kelvora::http
