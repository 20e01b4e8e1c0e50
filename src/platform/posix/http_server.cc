// Loopback HTTP transport over POSIX sockets, one thread per connection.
#include "platform/posix/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "engine/platform/child_process.h"
#include "engine/platform/os_error.h"

namespace vorpane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Every open connection, and those of them that have not yet shown the token. Past
// kMaxUnproven (an eighth of the threads), a new connection is let in only if its first request
// carries the token, or for one answer (sent within kStrangerSendTimeout) before it is closed:
// strangers hold no more than that share of the threads for longer than a few seconds. When
// every slot is taken, the oldest connection that has not shown the token and has nothing on its
// way is closed to make room, so strangers that keep connections idle, however often they open
// them again, never lock the page out; only a table full of the page's own connections (or of
// requests being read) answers 503.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxUnproven = 32;
// The whole head of a request must arrive within this time of its first byte (or, for a
// connection not yet proven, of its opening); a connection that passed the gate may wait idle
// for its next request for kIdleTimeoutMs.
constexpr auto kHeadDeadline = std::chrono::seconds(5);
constexpr int kIdleTimeoutMs = 60'000;
// A connection that takes nothing of its answer for this long is closed: a stranger that sends
// requests without reading the answers holds its thread no longer; the page's own connections
// (which showed the token) are given longer.
constexpr timeval kStrangerSendTimeout{5, 0};
constexpr timeval kSendTimeout{60, 0};
// Lines for refused requests: at most this many a minute; the rest are counted.
constexpr size_t kRefusalLinesPerMinute = 20;
// Attempts at binding a drawn address and port before giving up (each fails only when another
// program holds that very port of that very address).
constexpr int kBindAttempts = 64;

void set_send_timeout(int fd, const timeval& timeout) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes one byte into a wake pipe: the loop that polls its other end sees it. A pipe that is
// full already holds a byte, so a write that fails leaves the loop woken all the same.
void wake(int fd) {
  while (::write(fd, "x", 1) < 0 && errno == EINTR) {
  }
}

// Reads more bytes into buffer; false on close, error, or when the deadline passes first.
bool read_more(int fd, std::string& buffer, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

// Waits until bytes are ready to read; false on timeout, close or error.
bool wait_readable(int fd, int timeout_ms) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Sends a short answer and closes the sending side; whatever the peer still sends is not read.
void send_plain(int fd, int status, std::string text) {
  shell::HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("Connection", "close");
  shell::ServeGate::add_common_headers(r);
  r.body = std::move(text);
  write_all(fd, shell::serialize_response(r));
  ::shutdown(fd, SHUT_WR);
}

constexpr std::string_view kBusyText = "The server is busy; try again shortly.";
constexpr std::string_view kEndingText = "vorpane is ending: nothing more is done.";

// Names the two descriptors of a handover: "<listening socket>,<token pipe>".
constexpr const char* kHandoverVariable = "VORPANE_SERVE_HANDOVER";
// Where the new process finds them.
constexpr int kHandoverListenFd = 3;
constexpr int kHandoverTokenFd = 4;

// How long the process a handover starts may take to answer its first request before it counts
// as one that cannot serve (and is ended): start-up on a loaded machine takes seconds.
constexpr auto kSuccessorWait = std::chrono::seconds(60);
// How often, while it starts, whether it has ended is looked at.
constexpr int kSuccessorPollMs = 50;

// Fills the buffer from the system's generator; false (errno set) when it cannot.
bool draw_random(unsigned char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(buffer + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool is_token(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether the descriptor is a listening TCP socket bound to an address of 127.0.0.0/8.
bool is_loopback_listener(int fd) {
  int listening = 0;
  int domain = 0;
  socklen_t size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening != 1) {
    return false;
  }
  size = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_INET) {
    return false;
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
         (ntohl(addr.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

std::optional<ServeHandover> take_serve_handover() {
  const char* value = std::getenv(kHandoverVariable);
  if (value == nullptr) return std::nullopt;
  int listen_fd = -1;
  int token_fd = -1;
  char rest = 0;
  const bool parsed = std::sscanf(value, "%d,%d%c", &listen_fd, &token_fd, &rest) == 2;
  ::unsetenv(kHandoverVariable);
  // Only descriptors of the expected kinds are read or closed: a stray variable must not take
  // a file this process opened itself.
  struct stat token_st {};
  if (!parsed || listen_fd < 0 || token_fd < 0 || listen_fd == token_fd ||
      ::fstat(token_fd, &token_st) != 0 || !S_ISFIFO(token_st.st_mode) ||
      !is_loopback_listener(listen_fd)) {
    spdlog::warn("serve: ignored a handover that names no usable socket and pipe");
    return std::nullopt;
  }
  std::string token;
  char buffer[128];
  for (;;) {
    const ssize_t n = ::read(token_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || token.size() > 256) break;
    token.append(buffer, static_cast<size_t>(n));
  }
  ::close(token_fd);
  if (!is_token(token)) {
    spdlog::warn("serve: ignored a handover whose token is not one");
    ::close(listen_fd);
    return std::nullopt;
  }
  ::fcntl(listen_fd, F_SETFD, FD_CLOEXEC);
  return ServeHandover{listen_fd, std::move(token)};
}

HttpServer::HttpServer(shell::Bridge& bridge, const shell::AssetServer& assets,
                       shell::LoopQueue& loop)
    : bridge_(bridge),
      assets_(assets),
      loop_(loop),
      refusal_lines_(kRefusalLinesPerMinute, std::chrono::minutes(1)) {}

uint32_t HttpServer::address_be() const { return htonl(endpoint_.address); }

HttpServer::~HttpServer() {
  std::unique_lock<std::mutex> lock(connections_mutex_);
  if (wake_[1] >= 0) wake(wake_[1]);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  connections_gone_.wait(lock, [this] { return open_.empty() && !accepting_; });
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

Result<Done, Failure> HttpServer::start(std::optional<ServeHandover> handover,
                                        std::optional<shell::LoopbackEndpoint> fixed) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    return Failure{"could not make a pipe: " + os_error_text(errno)};
  }
  if (handover) {
    token_ = std::move(handover->token);
    listen_fd_ = handover->listen_fd;
    return listen();
  }
  unsigned char secret[32];
  if (!draw_random(secret, sizeof secret)) {
    return Failure{"could not draw a random token: " + os_error_text(errno)};
  }
  token_ = shell::hex_token(secret);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Failure{"could not open a socket: " + os_error_text(errno)};
  // A fresh origin for each run: an address and a port that nothing of the browser's could have
  // been told of before, drawn again while another program holds the one drawn.
  int bind_error = 0;
  // Connections of an earlier run that are still closing do not keep the port taken.
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool all_fixed = fixed && fixed->address != 0;
  for (int attempt = 0; attempt < (all_fixed ? 1 : kBindAttempts); ++attempt) {
    unsigned char drawn[5];
    if (!draw_random(drawn, sizeof drawn)) {
      return Failure{"could not draw a random address: " + os_error_text(errno)};
    }
    shell::LoopbackEndpoint endpoint = shell::drawn_endpoint(drawn);
    if (fixed) {
      endpoint.port = fixed->port;
      if (all_fixed) endpoint.address = fixed->address;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(endpoint.address);
    addr.sin_port = htons(endpoint.port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bind_error = 0;
      break;
    }
    bind_error = errno;
    if (bind_error != EADDRINUSE) break;
  }
  if (bind_error != 0) {
    return Failure{"could not listen on a loopback address: " + os_error_text(bind_error)};
  }
  if (::listen(listen_fd_, 64) != 0) {
    return Failure{"could not listen on a loopback address: " + os_error_text(errno)};
  }
  return listen();
}

Result<Done, Failure> HttpServer::listen() {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Failure{"could not read the socket's address: " + os_error_text(errno)};
  }
  endpoint_ = {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
  // Waited for with poll, beside the wake pipe; not blocking, since a process it is handed to
  // may take a connection first.
  ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
  gate_ = std::make_unique<shell::ServeGate>(token_, endpoint_);
  accepting_ = true;
  std::thread([this] { accept_loop(); }).detach();
  return Done{};
}

Result<Done, Failure> HttpServer::hand_over(const std::string& program,
                                            const std::vector<std::string>& args) {
  {
    // Connections that arrive from now on wait in the socket's queue for the new process.
    std::unique_lock<std::mutex> lock(connections_mutex_);
    wake(wake_[1]);
    connections_gone_.wait(lock, [this] { return !accepting_; });
  }
  int token_pipe[2];
  if (::pipe2(token_pipe, O_CLOEXEC) != 0) {
    return Failure{"could not make a pipe: " + os_error_text(errno)};
  }
  const bool written =
      ::write(token_pipe[1], token_.data(), token_.size()) == static_cast<ssize_t>(token_.size());
  ::close(token_pipe[1]);
  Result<Done, Failure> handed_over = Done{};
  if (!written) {
    handed_over = Failure{"could not prepare the handover: " + os_error_text(errno)};
  } else {
    std::vector<std::string> environment = platform::environment_entries();
    const std::string name = std::string(kHandoverVariable) + "=";
    std::erase_if(environment, [&name](const std::string& e) { return e.starts_with(name); });
    environment.push_back(name + std::to_string(kHandoverListenFd) + "," +
                          std::to_string(kHandoverTokenFd));
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const platform::HandedDescriptor handed[] = {{listen_fd_, kHandoverListenFd},
                                                 {token_pipe[0], kHandoverTokenFd}};
    // In this process's session and process group: the new process keeps the terminal and the
    // desktop this one was started with, and the shell's job goes on while it runs.
    int pid = -1;
    const int rc = platform::start_beside(program, argv, environment, handed, pid);
    ::close(token_pipe[0]);
    token_pipe[0] = -1;
    if (rc != 0) {
      handed_over = Failure{os_error_text(rc)};
    } else {
      handed_over = await_successor(pid);
      if (handed_over.ok()) successor_ = pid;
    }
  }
  if (token_pipe[0] >= 0) ::close(token_pipe[0]);
  if (!handed_over.ok()) {
    // Nothing took the socket over: this server goes on serving on it.
    char drained[16];
    pollfd waiting{wake_[0], POLLIN, 0};
    while (::poll(&waiting, 1, 0) > 0 && ::read(wake_[0], drained, sizeof drained) > 0) {
    }
    std::lock_guard<std::mutex> lock(connections_mutex_);
    accepting_ = true;
    std::thread([this] { accept_loop(); }).detach();
  }
  return handed_over;
}

Result<Done, Failure> HttpServer::await_successor(int pid) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    platform::kill_child(pid);
    return Failure{"the address to serve at is unknown: " + os_error_text(errno)};
  }
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  const std::string request = std::string("GET / HTTP/1.1\r\nHost: ") + ip + ":" +
                              std::to_string(ntohs(addr.sin_port)) +
                              "\r\nConnection: close\r\n\r\n";
  // Only the new process accepts on the socket now: an answer there is its.
  const auto deadline = Clock::now() + kSuccessorWait;
  int probe = -1;
  std::string answer;
  const auto close_probe = [&probe] {
    if (probe >= 0) ::close(probe);
    probe = -1;
  };
  for (;;) {
    if (const auto ended = platform::child_ended(pid)) {
      close_probe();
      spdlog::error("serve: the vorpane started again ended ({}) before it served", *ended);
      return Failure{*ended < 0 ? std::string("the new vorpane could not be waited for")
                                : "the new vorpane ended (exit code " + std::to_string(*ended) +
                                      ") before it served"};
    }
    if (Clock::now() >= deadline) {
      close_probe();
      platform::kill_child(pid);
      spdlog::error("serve: the vorpane started again did not serve in time; it was ended");
      return Failure{"the new vorpane did not serve within " +
                     std::to_string(kSuccessorWait.count()) + " seconds, so it was ended"};
    }
    if (probe < 0) {
      answer.clear();
      probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (probe >= 0 && (::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                         !write_all(probe, request))) {
        close_probe();
      }
    }
    if (probe < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSuccessorPollMs));
      continue;
    }
    if (!wait_readable(probe, kSuccessorPollMs)) continue;
    char chunk[64];
    const ssize_t n = ::recv(probe, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      answer.append(chunk, static_cast<size_t>(n));
      if (answer.size() < 5) continue;
      if (answer.starts_with("HTTP/")) {
        close_probe();
        return Done{};
      }
    }
    // Closed, or not an answer of this server: asked again.
    close_probe();
  }
}

void HttpServer::let_go() {
  std::lock_guard<std::mutex> lock(connections_mutex_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  if (listen_fd_ >= 0 && !accepting_) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;  // stopped: the server goes, or hands its socket over
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;  // the listening socket was shut down
    }
    bool reserve = false;
    uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(connections_mutex_);
      if (open_.size() - closing_.size() >= kMaxConnections && !close_idle_stranger()) {
        send_plain(fd, 503, std::string(kBusyText));
        ::close(fd);
        continue;
      }
      reserve = unproven_.size() >= kMaxUnproven;
      ticket = next_ticket_++;
      open_.insert(fd);
      unproven_.emplace(ticket, fd);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    set_send_timeout(fd, kStrangerSendTimeout);
    std::thread([this, fd, reserve, ticket] {
      serve_connection(fd, ticket, reserve);
      std::lock_guard<std::mutex> lock(connections_mutex_);
      ::close(fd);
      open_.erase(fd);
      unproven_.erase(ticket);
      closing_.erase(ticket);
      if (open_.empty()) connections_gone_.notify_all();
    }).detach();
  }
  std::lock_guard<std::mutex> lock(connections_mutex_);
  accepting_ = false;
  connections_gone_.notify_all();
}

bool HttpServer::close_idle_stranger() {
  for (auto it = unproven_.begin(); it != unproven_.end(); ++it) {
    // Bytes waiting are a request on its way, about to be judged: it is left to the gate.
    char c;
    if (::recv(it->second, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) continue;
    ::shutdown(it->second, SHUT_RDWR);
    closing_.insert(it->first);
    unproven_.erase(it);
    return true;
  }
  return false;
}

bool HttpServer::serve_connection(int fd, uint64_t ticket, bool reserve) {
  bool proven = false;
  std::string buffer;
  for (;;) {
    // A connection that passed the gate may idle until its next request; from the first byte
    // (or, before the gate, from the opening) the whole head has kHeadDeadline to arrive.
    if (proven && buffer.empty() && !wait_readable(fd, kIdleTimeoutMs)) return proven;
    const auto deadline = Clock::now() + kHeadDeadline;
    size_t head_end;
    shell::CookieScan cookies;
    for (;;) {
      shell::drop_cookie_fields(buffer, cookies);
      if ((head_end = buffer.find("\r\n\r\n")) != std::string::npos) break;
      if (buffer.size() > shell::kMaxHeaderBytes) {
        send_plain(fd, 431, "The request's header is too large.");
        return proven;
      }
      if (!read_more(fd, buffer, deadline)) return proven;
    }
    if (head_end > shell::kMaxHeaderBytes) {
      send_plain(fd, 431, "The request's header is too large.");
      return proven;
    }
    std::optional<shell::HttpRequest> request =
        shell::parse_request_head(std::string_view(buffer).substr(0, head_end + 2));
    if (!request) {
      send_plain(fd, 400, "Malformed request.");
      return proven;
    }
    buffer.erase(0, head_end + 4);
    if (ending_now_.load()) {
      send_plain(fd, 503, std::string(kEndingText));
      return proven;
    }
    // The gate judges the head alone: a refused request's body is never read.
    const shell::GateDecision d = gate_->check(*request);
    if (d.route == shell::Route::kRefused) {
      if (reserve && !proven) {
        send_plain(fd, 503, std::string(kBusyText));
      } else {
        // The target without its query or fragment: a token put there never reaches the log.
        uint64_t held_back = 0;
        if (refusal_lines_.take(Clock::now(), &held_back)) {
          if (held_back > 0) {
            spdlog::info("serve: {} more requests were refused (not logged one by one)", held_back);
          }
          spdlog::info("serve: refused {} {} ({})", request->method.substr(0, 16),
                       shell::loggable_target(request->target), d.refusal.status);
        }
        shell::HttpResponse r = d.refusal;
        r.headers.emplace_back("Connection", "close");
        send(fd, *request, std::move(r));
        ::shutdown(fd, SHUT_WR);
      }
      return proven;
    }
    // Static files need no token; a connection let in past the strangers' share that does not
    // show it gets its answer and is closed.
    const bool may_stay = proven || d.token_shown || !reserve;
    if (!proven && d.token_shown) {
      proven = true;
      set_send_timeout(fd, kSendTimeout);
      std::lock_guard<std::mutex> lock(connections_mutex_);
      unproven_.erase(ticket);
    }
    if (request->header("transfer-encoding") != nullptr) {
      send_plain(fd, 501, "Chunked request bodies are not accepted.");
      return proven;
    }
    // Differing lengths leave the body's end in doubt: the connection cannot go on.
    const std::optional<size_t> given = shell::body_length(*request);
    if (!given) {
      send_plain(fd, 400, "Malformed Content-Length.");
      return proven;
    }
    const size_t length = *given;
    if (length > d.body_limit) {
      send_plain(fd, 413, "The request's body is too large.");
      return proven;
    }
    while (buffer.size() < length) {
      if (!read_more(fd, buffer, Clock::now() + std::chrono::milliseconds(kIdleTimeoutMs))) {
        return proven;
      }
    }
    request->body = buffer.substr(0, length);
    buffer.erase(0, length);
    bool keep_open = may_stay;
    if (!answer(fd, *request, d, &keep_open) || !keep_open) return proven;
  }
}

bool HttpServer::send(int fd, const shell::HttpRequest& request, shell::HttpResponse r) {
  shell::ServeGate::add_common_headers(r);
  // The head and the body go out separately: a large answer is not copied once more. HEAD is
  // answered with the length GET would send, and no body.
  std::string body = std::move(r.body);
  r.body.clear();
  std::string head = shell::serialize_response(r);
  head.resize(head.size() - std::string_view("Content-Length: 0\r\n\r\n").size());
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (request.method == "HEAD") return write_all(fd, head);
  if (body.size() < 16384) return write_all(fd, head + body);
  return write_all(fd, head) && write_all(fd, body);
}

bool HttpServer::answer(int fd, const shell::HttpRequest& request, const shell::GateDecision& d,
                        bool* keep_open) {
  shell::HttpResponse r;
  *keep_open = *keep_open && shell::keeps_alive(request);
  // Says whether the connection stays: HTTP/1.1 keeps it unless told otherwise, HTTP/1.0 closes
  // it unless told otherwise.
  const auto say_connection = [&request, keep_open](shell::HttpResponse& response) {
    if (!*keep_open) {
      response.headers.emplace_back("Connection", "close");
    } else if (request.minor_version == 0) {
      response.headers.emplace_back("Connection", "keep-alive");
    }
  };
  switch (d.route) {
    case shell::Route::kRefused:
      r = d.refusal;
      break;
    case shell::Route::kAsset: {
      bool fell_back = false;
      auto asset = assets_.serve(d.path, &fell_back);
      if (!asset) {
        r.status = 500;
        r.body = "The start page is missing.";
        break;
      }
      r.headers.emplace_back("Content-Type", asset->content_type);
      if (asset->content_security_policy) {
        r.headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
      }
      r.body = std::move(asset->body);
      break;
    }
    case shell::Route::kProof:
      r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      // The file:// page reads the answer across origins; no other page of another origin may.
      if (d.from_file_page) r.headers.emplace_back("Access-Control-Allow-Origin", "null");
      r.body = gate_->proof(d.challenge);
      break;
    case shell::Route::kCommand: {
      {
        const std::lock_guard<std::mutex> lock(ending_mutex_);
        ++commands_running_;
      }
      {
        const std::lock_guard<std::mutex> lock(answering_mutex_);
        answering_.insert(fd);
      }
      auto answered = std::make_shared<std::promise<shell::Reply>>();
      auto future = answered->get_future();
      loop_.post([this, &d, &request, answered] {
        bridge_.call("main", d.command, request.body,
                     [answered](shell::Reply reply) { answered->set_value(std::move(reply)); });
      });
      shell::Reply reply = future.get();
      r.status = reply.ok ? 200 : 400;
      r.headers.emplace_back("Content-Type",
                             reply.ok ? "application/json" : "text/plain; charset=utf-8");
      r.body = std::move(reply.body);
      say_connection(r);
      bool cut = false;
      {
        // Either this thread answers, or cut_unanswered did already.
        const std::lock_guard<std::mutex> lock(answering_mutex_);
        answering_.erase(fd);
        cut = cut_.erase(fd) > 0;
      }
      const bool sent = !cut && send(fd, request, std::move(r));
      std::function<void()> end;
      {
        const std::lock_guard<std::mutex> lock(ending_mutex_);
        // The end runs once: commands answered on connections still open after it began
        // must not start it again.
        if (--commands_running_ == 0) end = std::exchange(ending_, nullptr);
      }
      if (end) end();
      return sent;
    }
    case shell::Route::kEvents: {
      r.headers.emplace_back("Content-Type", "text/event-stream");
      shell::ServeGate::add_common_headers(r);
      std::string head = "HTTP/1.1 200 OK\r\n";
      if (request.method == "HEAD") {
        // The head alone, with no length: the stream that GET opens has none.
        say_connection(r);
        for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
        return write_all(fd, head + "\r\n");
      }
      // The stream ends only when the connection does.
      r.headers.emplace_back("Connection", "close");
      for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
      head += "\r\n: connected\n\n";
      {
        // Listed in the same hold of the lock as ": connected" is written: a page that has read
        // it receives every event sent from then on, and no event comes before the head.
        std::lock_guard<std::mutex> lock(streams_mutex_);
        if (!write_all(fd, head)) return false;
        streams_.insert(fd);
      }
      // Hold the stream open until the page goes away; keep-alive comments keep proxies and
      // the browser from timing it out.
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 15'000);
        if (ready > 0) {
          char sink[256];
          if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
        } else if (ready == 0) {
          std::lock_guard<std::mutex> lock(streams_mutex_);
          if (!write_all(fd, ": keep-alive\n\n")) break;
        } else if (errno != EINTR) {
          break;
        }
      }
      std::lock_guard<std::mutex> lock(streams_mutex_);
      streams_.erase(fd);
      return false;
    }
  }
  say_connection(r);
  return send(fd, request, std::move(r));
}

void HttpServer::end_after_answers(std::function<void()> end) {
  {
    const std::lock_guard<std::mutex> lock(ending_mutex_);
    if (commands_running_ > 0) {
      ending_ = std::move(end);
      return;
    }
  }
  end();
}

bool HttpServer::begin_ending() {
  ending_now_.store(true);
  bool connected = false;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    for (int fd : streams_) ::shutdown(fd, SHUT_RDWR);
    connected = !streams_.empty();
  }
  std::lock_guard<std::mutex> lock(connections_mutex_);
  return connected || !open_.empty();
}

void HttpServer::cut_unanswered() {
  const std::lock_guard<std::mutex> lock(answering_mutex_);
  for (int fd : answering_) {
    send_plain(fd, 503, std::string(kEndingText));
    ::shutdown(fd, SHUT_RDWR);
    cut_.insert(fd);
  }
  answering_.clear();
}

void HttpServer::broadcast(const std::string& event, const std::string& payload_json) {
  const std::string message = "event: " + event + "\ndata: " + payload_json + "\n\n";
  std::lock_guard<std::mutex> lock(streams_mutex_);
  for (int fd : streams_) write_all(fd, message);
}

}  // namespace vorpane::platform
