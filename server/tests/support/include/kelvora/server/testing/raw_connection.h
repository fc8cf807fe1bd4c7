// A plain TCP connection to the server for requests no HTTP client would
// send: bytes trickled one by one, control bytes in a header, several
// requests on one connection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kelvora::testing {

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Ends what the client sends (its FIN); answers can still be read.
  void finish_sending();
  // One whole answer (head and Content-Length body); empty when none came in time.
  std::string read_answer(std::chrono::milliseconds timeout);
  // Whether the server closed the connection within `timeout`.
  bool closed_by_server(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::string pending_;
};

// "HTTP/1.1 200 OK..." -> 200; 0 when it is not an answer.
int answer_status(const std::string& answer);

}  // namespace kelvora::testing
