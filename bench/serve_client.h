// A keep-alive HTTP client of the --serve transport for the benchmarks: posts a command with its
// JSON arguments to POST /ipc/<command> with the run's token and reads the whole answer.
#ifndef VORPANE_BENCH_SERVE_CLIENT_H_
#define VORPANE_BENCH_SERVE_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace vorpane::bench {

class ServeClient {
 public:
  ServeClient(uint16_t port, std::string token) : port_(port), token_(std::move(token)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~ServeClient() { ::close(fd_); }

  // Posts one command with its JSON arguments and reads the whole answer; answers the body's
  // size (the body itself stays in answer() until the next call).
  size_t call(const std::string& command, const std::string& body = "{}") {
    const std::string req =
        "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nX-Vorpane-Token: " + token_ +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    ::send(fd_, req.data(), req.size(), 0);
    std::string& in = buffer_;  // kept between calls, as a browser keeps its buffers
    in.clear();
    size_t head_end = std::string::npos;
    size_t length = 0;
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) std::exit(1);
      in.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos) {
        head_end = in.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const size_t cl = in.find("Content-Length: ");
        length = std::stoul(in.substr(cl + 16, 20));
        in.reserve(head_end + 4 + length);
      }
      if (in.size() >= head_end + 4 + length) {
        body_start_ = head_end + 4;
        return length;
      }
    }
  }

  std::string_view answer() const { return std::string_view(buffer_).substr(body_start_); }

 private:
  size_t body_start_ = 0;
  int fd_;
  uint16_t port_;
  std::string token_;
  std::string buffer_;
};

}  // namespace vorpane::bench

#endif  // VORPANE_BENCH_SERVE_CLIENT_H_
