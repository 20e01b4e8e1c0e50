// The loopback transport over real sockets: commands, refusals, body caps, keep-alive and the
// event stream.
#include "platform/posix/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>

#include "shell/fakes.h"

namespace vorpane::platform {
namespace {

using shell::testing::Harness;

class Connection {
 public:
  // A connection to the server's own address; `receive_buffer`, when not 0, set before it opens.
  explicit Connection(const HttpServer& server, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer != 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = server.address_be();
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  int fd() const { return fd_; }
  ~Connection() { ::close(fd_); }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads until `until` appears (or the peer closes); answers what was read.
  std::string read_until(const std::string& until) {
    std::string in;
    char buf[4096];
    while (in.find(until) == std::string::npos) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    return in;
  }

 private:
  int fd_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest()
      : config_(shell::app_config()),
        assets_(empty_, config_),
        bridge_(h_.table, h_.context, config_),
        server_(bridge_, assets_, loop_) {
    loop_thread_ = std::thread([this] { loop_.run(); });
    EXPECT_TRUE(server_.start().ok());
    host_ = "Host: " + server_.host() + "\r\n";
    bridge_.set_event_sink(
        [this](const std::string& e, const std::string& p) { server_.broadcast(e, p); });
  }
  ~HttpServerTest() override {
    loop_.stop();
    loop_thread_.join();
  }

  std::string post(const std::string& command, const std::string& body,
                   const std::string& extra = "") {
    return "POST /ipc/" + command + " HTTP/1.1\r\n" + host_ +
           "X-Vorpane-Token: " + server_.token() + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  Harness h_;
  shell::AppConfig config_;
  shell::EmbeddedAssets empty_{};
  shell::AssetServer assets_;
  shell::Bridge bridge_;
  shell::LoopQueue loop_;
  std::thread loop_thread_;
  HttpServer server_;
  std::string host_;
};

TEST_F(HttpServerTest, CommandsOnOneKeptAliveConnection) {
  EXPECT_EQ(server_.token().size(), 64u);
  Connection c(server_);
  c.send(post("get_version", "{}") + post("no_such", "{}"));
  const std::string both = c.read_until("not found");
  EXPECT_NE(both.find("HTTP/1.1 200 OK"), std::string::npos) << both;
  EXPECT_NE(both.find(std::string("\"") + engine_version() + "\""), std::string::npos);
  EXPECT_NE(both.find("HTTP/1.1 400 Bad Request"), std::string::npos);
  EXPECT_NE(both.find("Command no_such not found"), std::string::npos);
}

// The end of the process after an update, asked for while a command runs, comes once that
// command has answered, and once only: commands answered later on a connection still open do not
// start it again (a second end waited for the new process beside the first and ended with 1).
TEST_F(HttpServerTest, AnEndAskedForDuringACommandRunsOnceAfterItsAnswer) {
  std::atomic<int> ends{0};
  h_.table.add({"ask_the_end", shell::CommandKind::kAsync,
                [this, &ends](const shell::CallContext&, const shell::Args&) {
                  server_.end_after_answers([&ends] { ++ends; });
                  return shell::Reply::value(ends.load());
                }});
  Connection c(server_);
  c.send(post("ask_the_end", "{}"));
  const std::string asked = c.read_until("\r\n\r\n0");
  EXPECT_NE(asked.find("HTTP/1.1 200 OK"), std::string::npos) << asked;
  // The same connection's next commands are read once the first one's end has run.
  for (int i = 0; i < 2; ++i) {
    c.send(post("get_version", "{}"));
    const std::string answer = c.read_until(std::string("\"") + engine_version() + "\"");
    EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
  }
  EXPECT_EQ(ends.load(), 1);
}

TEST_F(HttpServerTest, RefusalsCloseTheConnection) {
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const std::string port = std::to_string(server_.port());
  const Case cases[] = {
      {"no token", "POST /ipc/get_version HTTP/1.1\r\n" + host_ + "Content-Length: 2\r\n\r\n{}",
       "403"},
      {"foreign origin", post("get_version", "{}", "Origin: http://evil.example\r\n"), "403"},
      {"foreign host",
       "POST /ipc/get_version HTTP/1.1\r\nHost: evil.example:" + port +
           "\r\nX-Vorpane-Token: " + server_.token() + "\r\nContent-Length: 2\r\n\r\n{}",
       "421"},
      {"body too large",
       "POST /ipc/get_version HTTP/1.1\r\n" + host_ + "X-Vorpane-Token: " + server_.token() +
           "\r\nContent-Length: 99999999\r\n\r\n",
       "413"},
      {"chunked body",
       "POST /ipc/get_version HTTP/1.1\r\n" + host_ + "X-Vorpane-Token: " + server_.token() +
           "\r\nTransfer-Encoding: chunked\r\n\r\n",
       "501"},
      {"body on a page request",
       "GET / HTTP/1.1\r\n" + host_ + "X-Vorpane-Token: " + server_.token() +
           "\r\nContent-Length: 1\r\n\r\nx",
       "413"},
      {"header too large", "GET / HTTP/1.1\r\n" + host_ + "X-Pad: " + std::string(20000, 'p'),
       "431"},
      {"malformed", "NONSENSE\r\n\r\n", "400"},
      // Only the address served is this origin: the common loopback address and "localhost"
      // are other origins, whose workers and storage may be anyone's.
      {"the common loopback address",
       "POST /ipc/get_version HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nX-Vorpane-Token: " + server_.token() + "\r\nContent-Length: 2\r\n\r\n{}",
       "421"},
      {"localhost", "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", "421"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(server_);
    conn.send(c.request);
    const std::string answer = conn.read_until("\r\n\r\n");
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status)) << answer;
  }
}

// The proof is the challenge's keyed hash under the token, asked without the token; only the
// file:// page (origin "null") is let read it across origins.
TEST_F(HttpServerTest, AProofAnswersTheChallengeWithoutTheToken) {
  const std::string challenge(64, '7');
  const std::string expected = shell::hmac_sha256_hex(server_.token(), challenge);
  for (const bool from_file_page : {false, true}) {
    SCOPED_TRACE(from_file_page ? "the file:// page" : "the page itself");
    Connection conn(server_);
    conn.send("GET /proof?challenge=" + challenge + " HTTP/1.1\r\n" + host_ +
              (from_file_page ? "Origin: null\r\nSec-Fetch-Site: cross-site\r\n" : "") +
              "Connection: close\r\n\r\n");
    const std::string answer = conn.read_until("\r\n\r\n" + expected);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + expected)) << answer;
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin: null\r\n") != std::string::npos,
              from_file_page)
        << answer;
    EXPECT_EQ(answer.find(server_.token()), std::string::npos);
  }
}

// The end of a served run, while the address is still its own: the event stream ends and every
// later request (a proof too) is answered 503, so that a page learns it before another program
// could bind the address; a command still running is answered 503 in its place (a browser would
// send an unanswered one again, to whatever binds the address next), and its own answer never
// follows.
TEST_F(HttpServerTest, TheEndTellsThePagesAndAnswersWhatStillRuns) {
  std::promise<void> entered;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  h_.table.add({"hold", shell::CommandKind::kAsync,
                [&entered, released](const shell::CallContext&, const shell::Args&) {
                  entered.set_value();
                  released.wait();
                  return shell::Reply::value(1);
                }});
  const std::string token = "X-Vorpane-Token: " + server_.token() + "\r\n";
  Connection stream(server_);
  stream.send("GET /events HTTP/1.1\r\n" + host_ + token + "\r\n");
  EXPECT_NE(stream.read_until(": connected\n\n").find(": connected"), std::string::npos);
  Connection held(server_);
  held.send(post("hold", "{}"));
  entered.get_future().wait();

  EXPECT_TRUE(server_.begin_ending());
  char byte = 0;
  EXPECT_EQ(::recv(stream.fd(), &byte, 1, 0), 0) << "the event stream ends";
  for (const std::string& later :
       {"GET /proof?challenge=" + std::string(64, '1') + " HTTP/1.1\r\n" + host_ + "\r\n",
        post("get_version", "{}")}) {
    Connection c(server_);
    c.send(later);
    const std::string answer = c.read_until("nothing more is done.");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
  }

  server_.cut_unanswered();
  const std::string cut = held.read_until("nothing more is done.");
  EXPECT_TRUE(cut.starts_with("HTTP/1.1 503")) << cut;
  release.set_value();
  EXPECT_LE(::recv(held.fd(), &byte, 1, 0), 0) << "no answer follows";
}

TEST_F(HttpServerTest, ConcurrentEventsReachAListeningPage) {
  Connection events(server_);
  events.send("GET /events HTTP/1.1\r\n" + host_ + "X-Vorpane-Token: " + server_.token() +
              "\r\n\r\n");
  EXPECT_NE(events.read_until(": connected").find("text/event-stream"), std::string::npos);
  Connection calls(server_);
  calls.send(post("plugin:event%7Clisten", R"({"event":"update-progress"})"));
  calls.read_until("\r\n\r\n");
  bridge_.emit("update-progress", shell::Json{{"downloaded", 10}, {"total", 100}});
  const std::string got = events.read_until("\n\n");
  EXPECT_NE(got.find("event: update-progress\ndata: {\"downloaded\":10,\"total\":100}\n\n"),
            std::string::npos)
      << got;
}

TEST_F(HttpServerTest, ServesOnADrawnLoopbackAddressOnly) {
  const std::string host = server_.host();
  EXPECT_TRUE(host.starts_with("127.")) << host;
  EXPECT_FALSE(host.starts_with("127.0.0.1:")) << host;
  EXPECT_TRUE(server_.entry_url().starts_with("http://" + host + "/#token=")) << host;
  // Nothing of this server answers on 127.0.0.1 at that port.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server_.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST_F(HttpServerTest, AFixedAddressIsServedAsGiven) {
  // 127.0.0.0/8 at a port the kernel picks: a free one, fixed for the second server.
  shell::LoopQueue loop;
  HttpServer fixed(bridge_, assets_, loop);
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl((127u << 24) | (77u << 16) | (66u << 8) | 55u);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(probe);
  const shell::LoopbackEndpoint wanted{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
  ASSERT_TRUE(fixed.start(std::nullopt, wanted).ok());
  EXPECT_EQ(fixed.host(), wanted.host());
}

TEST_F(HttpServerTest, AStrangerThatReadsNoAnswerIsClosedAfterTheSendBound) {
  // Requests pipelined without the token, and no answer read: once the answers fill both
  // buffers, the server's send waits, gives up after its bound and closes the connection.
  Connection stranger(server_, 4096);
  std::string requests;
  for (int i = 0; i < 2000; ++i) requests += "GET /index.html HTTP/1.1\r\n" + host_ + "\r\n";
  size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = 0;
    if (sent < 64u * 1024 * 1024) {
      // Whole requests only: the stream goes on where the last send stopped.
      const std::string_view rest = std::string_view(requests).substr(sent % requests.size());
      n = ::send(stranger.fd(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<size_t>(n);
    }
    // The server's close with requests left unread resets the connection.
    pollfd p{stranger.fd(), 0, 0};
    ::poll(&p, 1, n > 0 ? 0 : 100);
    closed = (p.revents & (POLLERR | POLLHUP)) != 0;
  }
  EXPECT_TRUE(closed) << sent << " bytes of requests sent";
}

}  // namespace
}  // namespace vorpane::platform
