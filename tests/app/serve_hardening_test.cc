// `vorpane --serve` under a hostile local caller: each row attacks the real executable on the
// loopback address it printed (bounded loops, bounded time) and then checks that the server still
// answers a normal command at once.
//
// Usage: serve_hardening_test <path of the vorpane executable>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_tree.h"

extern char** environ;

namespace {

std::string g_executable;
// The address the server printed, in network byte order.
in_addr_t g_address = 0;

// A client connection with a receive and send timeout, so no row can hang. The default bounds
// what a machine loaded at four times its cores takes to answer; a refusal comes at once.
class Connection {
 public:
  explicit Connection(uint16_t port, int timeout_s = 30) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = g_address;
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  // Bytes sent before the peer stopped taking them.
  size_t send(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    return sent;
  }
  // Reads until `until` appears, the peer closes or the timeout passes.
  std::string read_until(std::string_view until) {
    std::string in;
    char buf[8192];
    while (in.find(until) == std::string::npos) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    return in;
  }
  // Reads until `until` appears in what `have` and the new bytes hold; answers the new bytes.
  std::string read_until_in(const std::string& have, std::string_view until) {
    std::string all = have;
    while (all.find(until) == std::string::npos && read_more(all)) {
    }
    return all.substr(have.size());
  }
  // Appends what one read brings; false at the end of the stream, on error or timeout.
  bool read_more(std::string& into) {
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Whether the peer has closed the connection by now, without waiting.
  bool closed_now() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // Bytes sent before the peer's buffers were full, without waiting.
  size_t send_now(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n =
          ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    return sent;
  }
  // Whether the peer has closed the connection, without reading what it sent: a close with
  // requests left unread resets it.
  bool reset_or_closed() {
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
  }
  // Whether the peer closed the connection (end of stream or reset) within the timeout.
  bool closed_by_peer() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The content of the named header in a response head, or "(none)".
std::string header_of(const std::string& response, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = response.find(key);
  if (at == std::string::npos) return "(none)";
  const size_t start = at + key.size();
  return response.substr(start, response.find("\r\n", start) - start);
}

class ServeHardening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<vorpane::testing::TempTree>();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text = {
        "HOME=" + home_->root(), "XDG_DATA_HOME=" + home_->path("data"),
        "XDG_CACHE_HOME=" + home_->path("cache"), "XDG_CONFIG_HOME=" + home_->path("config")};
    if (const char* path = std::getenv("PATH")) env_text.push_back(std::string("PATH=") + path);
    // A handover that names descriptors which are not a listening socket and a pipe (0 is
    // whatever the test has as its input, 1 the pipe the address is read from) is ignored: the
    // server listens afresh and keeps them, so the address still arrives.
    env_text.push_back("VORPANE_SERVE_HANDOVER=0,1");
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string serve = "--serve";
    char* argv[] = {g_executable.data(), serve.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, g_executable.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The address is printed once the server listens.
    std::string printed;
    char buf[512];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (printed.find("token=") == std::string::npos ||
           printed.find('\n', printed.find("token=")) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << printed;
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      ASSERT_GT(n, 0) << "the server ended before printing its address: " << printed;
      printed.append(buf, static_cast<size_t>(n));
    }
    stdout_fd_ = out[0];  // kept open so the server never writes into a closed pipe
    const size_t at = printed.find("http://127.");
    ASSERT_NE(at, std::string::npos) << printed;
    const size_t colon = printed.find(':', at + 7);
    ASSERT_NE(colon, std::string::npos) << printed;
    host_ = printed.substr(at + 7, printed.find('/', colon) - (at + 7));
    ASSERT_EQ(::inet_pton(AF_INET, printed.substr(at + 7, colon - at - 7).c_str(), &g_address), 1)
        << printed;
    port_ = static_cast<uint16_t>(std::stoi(printed.substr(colon + 1)));
    const size_t token_at = printed.find("token=") + 6;
    token_ = printed.substr(token_at, 64);
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    home_.reset();
  }

  static std::string host() { return "Host: " + host_ + "\r\n"; }

  static std::string post(const std::string& command, const std::string& body) {
    return "POST /ipc/" + command + " HTTP/1.1\r\n" + host() + "X-Vorpane-Token: " + token_ +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The server's resident memory in KiB, from /proc.
  static long resident_kib() {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  // The server is alive and answers a normal command right away.
  static void expect_normal_answer() {
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the server ended";
    Connection c(port_);
    ASSERT_TRUE(c.connected());
    c.send(post("get_version", "{}"));
    const std::string answer = c.read_until("\"");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  }

  static inline std::unique_ptr<vorpane::testing::TempTree> home_;
  static inline pid_t pid_ = -1;
  static inline int stdout_fd_ = -1;
  static inline uint16_t port_ = 0;
  static inline std::string host_;  // "127.A.B.C:PORT", as printed
  static inline std::string token_;
};

TEST_F(ServeHardening, AttackRows) {
  struct Row {
    const char* name;
    std::function<void()> attack;
  };
  const Row rows[] = {
      {"nested JSON posted to a command run in the background",
       [] {
         for (size_t depth : {size_t{20000}, size_t{100000}}) {
           Connection c(port_);
           c.send(post("get_groups", std::string(depth, '[') + std::string(depth, ']')));
           const std::string answer = c.read_until("levels)");
           EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 200);
           EXPECT_NE(answer.find("too deeply nested"), std::string::npos) << answer.substr(0, 400);
         }
       }},
      {"slow headers hold connections without the token",
       [] {
         std::vector<std::unique_ptr<Connection>> slow;
         const auto start = std::chrono::steady_clock::now();
         for (int i = 0; i < 128; ++i) {
           slow.push_back(std::make_unique<Connection>(port_, 20));
           slow.back()->send("GET / HTTP/1.1\r\nH");
         }
         // The page still gets through while they are held: before the server has let go of any
         // of them (it lets go of them at the head's deadline)...
         expect_normal_answer();
         size_t still_held = 0;
         for (auto& c : slow) still_held += c->closed_now() ? 0 : 1;
         EXPECT_EQ(still_held, slow.size());
         // ...and so do its static files, which need no token: on a connection that is then
         // closed, since it took a stranger's place without showing the token.
         Connection page(port_, 20);
         page.send("GET / HTTP/1.1\r\n" + host() + "\r\n");
         const std::string start_page = page.read_until("\r\n\r\n");
         EXPECT_TRUE(start_page.starts_with("HTTP/1.1 200")) << start_page;
         EXPECT_EQ(header_of(start_page, "Connection"), "close") << start_page;
         // ...all of it while every one of them is still held.
         still_held = 0;
         for (auto& c : slow) still_held += c->closed_now() ? 0 : 1;
         EXPECT_EQ(still_held, slow.size());
         // ...and the whole head has a deadline: none of them outlives it by much.
         for (auto& c : slow) EXPECT_TRUE(c->closed_by_peer());
         EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
       }},
      {"idle strangers opened again and again never lock the page out",
       [] {
         // A local program keeps 300 connections open without a word, opening a new one as
         // soon as the server closes one, while the page makes 30 calls with the token.
         std::atomic<bool> stop{false};
         std::atomic<int> opened{0};
         std::thread strangers([&stop, &opened] {
           std::vector<std::unique_ptr<Connection>> idle;
           for (int i = 0; i < 300 && !stop; ++i) {
             idle.push_back(std::make_unique<Connection>(port_, 1));
             ++opened;
           }
           while (!stop) {
             for (auto& c : idle) {
               if (stop) break;
               if (c->closed_now()) c = std::make_unique<Connection>(port_, 1);
             }
           }
         });
         while (opened < 300) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         int answered = 0;
         std::string refusals;
         for (int i = 0; i < 30; ++i) {
           Connection page(port_);
           page.send(post("get_version", "{}"));
           const std::string answer = page.read_until("\r\n");
           if (answer.starts_with("HTTP/1.1 200")) {
             ++answered;
           } else {
             refusals += "[" + answer.substr(0, 40) + "] ";
           }
         }
         stop = true;
         strangers.join();
         EXPECT_EQ(answered, 30) << refusals;
       }},
      {"a table full of the page's own connections answers 503 Service Unavailable",
       [] {
         std::vector<std::unique_ptr<Connection>> held;
         for (int i = 0; i < 256; ++i) {
           held.push_back(std::make_unique<Connection>(port_, 9));
           held.back()->send(post("get_version", "{}"));
           ASSERT_TRUE(held.back()->read_until("\r\n").starts_with("HTTP/1.1 200"));
         }
         Connection extra(port_);
         const std::string answer = extra.read_until("\r\n\r\n");
         EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable")) << answer;
         // The held connections close; the server sees each end before long.
         held.clear();
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         while (std::chrono::steady_clock::now() < deadline) {
           Connection probe(port_);
           probe.send(post("get_version", "{}"));
           if (probe.read_until("\r\n").starts_with("HTTP/1.1 200")) break;
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
       }},
      {"strangers that pipeline requests and read no answer are closed after the send bound",
       [] {
         // Each sends requests without the token as long as the server takes them and reads
         // nothing; the page is answered meanwhile, and every one of them is closed before long.
         std::string requests;
         for (int i = 0; i < 500; ++i) requests += "GET / HTTP/1.1\r\n" + host() + "\r\n";
         std::vector<std::unique_ptr<Connection>> strangers;
         for (int i = 0; i < 64; ++i) {
           strangers.push_back(std::make_unique<Connection>(port_, 1));
           for (int round = 0; round < 64; ++round) {
             if (strangers.back()->send_now(requests) < requests.size()) break;
           }
         }
         expect_normal_answer();
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         size_t open = strangers.size();
         while (open > 0 && std::chrono::steady_clock::now() < deadline) {
           open = 0;
           for (auto& c : strangers) open += c->reset_or_closed() ? 0 : 1;
           if (open > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }
         EXPECT_EQ(open, 0u);
       }},
      {"large bodies to a foreign Host are never read",
       [] {
         const long before = resident_kib();
         const std::string body(16 * 1024 * 1024, 'x');
         std::vector<std::thread> senders;
         for (int i = 0; i < 24; ++i) {
           senders.emplace_back([&body] {
             Connection c(port_, 3);
             c.send("POST /ipc/get_version HTTP/1.1\r\nHost: evil.example\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n");
             EXPECT_LT(c.send(body), body.size());
           });
         }
         for (std::thread& t : senders) t.join();
         const long after = resident_kib();
         EXPECT_LT(after - before, 8 * 1024) << before << " KiB before, " << after << " after";
       }},
      {"the token counts only in its header: not in the address, not in a cookie",
       [] {
         // The printed address's token is in its fragment; one in the query opens nothing and
         // sets no cookie: the static page is served as to anyone.
         Connection entry(port_);
         entry.send("GET /?token=" + token_ + " HTTP/1.1\r\n" + host() + "\r\n");
         const std::string page = entry.read_until("\r\n\r\n");
         EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
         EXPECT_EQ(header_of(page, "Set-Cookie"), "(none)") << page;
         for (const std::string& way :
              {"POST /ipc/get_version?token=" + token_ + " HTTP/1.1\r\n" + host(),
               "POST /ipc/get_version HTTP/1.1\r\n" + host() + "Cookie: vorpane_token=" + token_ +
                   "\r\n",
               "GET /events HTTP/1.1\r\n" + host() + "Cookie: vorpane_token=" + token_ + "\r\n"}) {
           SCOPED_TRACE(way.substr(0, 20));
           Connection c(port_);
           c.send(way + "Content-Length: 0\r\n\r\n");
           const std::string answer = c.read_until("printed");
           EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
           EXPECT_EQ(answer.find(token_.substr(0, 8)), std::string::npos) << answer;
         }
       }},
      {"cookies beyond the head's room, as another port may set them, are dropped",
       [] {
         std::string cookies = "Cookie: vorpane_token=0000";
         for (int i = 0; i < 30; ++i)
           cookies += "; filler" + std::to_string(i) + "=" + std::string(3500, 'x');
         Connection c(port_);
         c.send("POST /ipc/get_version HTTP/1.1\r\n" + host() + cookies +
                "\r\nX-Vorpane-Token: " + token_ + "\r\nContent-Length: 2\r\n\r\n{}");
         const std::string answer = c.read_until("\"");
         EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
       }},
      {"the transport reads connection options and lengths as HTTP/1.1 says",
       [] {
         const std::string token = "X-Vorpane-Token: " + token_ + "\r\n";
         const std::string post_head = "POST /ipc/get_version HTTP/1.1\r\n" + host() + token;
         struct Case {
           const char* name;
           std::string request;
           const char* status;
           const char* connection;  // the answer's Connection header
           bool stays_open;
         };
         const Case cases[] = {
             {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n" + host() + "\r\n", "200", "close", false},
             {"HTTP/1.0 asking to be kept alive",
              "GET / HTTP/1.0\r\n" + host() + "Connection: Keep-Alive\r\n\r\n", "200", "keep-alive",
              true},
             {"HTTP/1.1 stays open", "GET / HTTP/1.1\r\n" + host() + "\r\n", "200", "(none)", true},
             {"close in capitals", "GET / HTTP/1.1\r\n" + host() + "Connection: Close\r\n\r\n",
              "200", "close", false},
             {"close in a list",
              "GET / HTTP/1.1\r\n" + host() + "Connection: keep-alive, close\r\n\r\n", "200",
              "close", false},
             {"two lengths that differ",
              post_head + "Content-Length: 2\r\nContent-Length: 100\r\n\r\n", "400", "close",
              false},
             {"a list of lengths that differ", post_head + "Content-Length: 2, 100\r\n\r\n", "400",
              "close", false},
             {"the same length twice",
              post_head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", "200", "(none)",
              true},
             {"HEAD of the event stream", "HEAD /events HTTP/1.1\r\n" + host() + token + "\r\n",
              "200", "(none)", true},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(c.name);
           Connection conn(port_, 5);
           conn.send(c.request);
           std::string in = conn.read_until("\r\n\r\n");
           const size_t head_end = in.find("\r\n\r\n");
           ASSERT_NE(head_end, std::string::npos) << in;
           const std::string head = in.substr(0, head_end + 4);
           EXPECT_TRUE(head.starts_with(std::string("HTTP/1.1 ") + c.status)) << head;
           EXPECT_EQ(header_of(head, "Connection"), c.connection) << head;
           // The body as long as the answer says (none after HEAD): nothing more may follow.
           std::string rest = in.substr(head_end + 4);
           const std::string length = header_of(head, "Content-Length");
           const size_t body =
               c.request.starts_with("HEAD") || length == "(none)" ? 0 : std::stoul(length);
           while (rest.size() < body && conn.read_more(rest)) {
           }
           EXPECT_EQ(rest.size(), body) << rest.substr(0, 100);
           if (!c.stays_open) {
             EXPECT_TRUE(conn.closed_by_peer());
             continue;
           }
           conn.send("GET / HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n");
           const std::string next = conn.read_until("\r\n");
           EXPECT_TRUE(next.starts_with("HTTP/1.1 200")) << next.substr(0, 100);
         }
       }},
      {"HEAD answers the length GET sends, and no body",
       [] {
         Connection c(port_);
         c.send("HEAD / HTTP/1.1\r\n" + host() + "\r\n" + "GET / HTTP/1.1\r\n" + host() + "\r\n");
         // Both answers on one connection: the HEAD answer is a head alone, so the GET answer's
         // status line follows its blank line directly.
         std::string both = c.read_until("\r\n\r\n");
         const size_t head_end = both.find("\r\n\r\n");
         ASSERT_NE(head_end, std::string::npos) << both;
         const std::string head = both.substr(0, head_end + 4);
         std::string rest = both.substr(head_end + 4);
         rest += c.read_until_in(rest, "\r\n\r\n");
         ASSERT_TRUE(rest.starts_with("HTTP/1.1 200 OK")) << rest.substr(0, 200);
         const size_t get_head_end = rest.find("\r\n\r\n");
         const std::string get_head = rest.substr(0, get_head_end + 4);
         const size_t length = std::stoul(header_of(get_head, "Content-Length"));
         while (rest.size() - get_head.size() < length && c.read_more(rest)) {
         }
         EXPECT_EQ(rest.size() - get_head.size(), length);
         EXPECT_NE(header_of(head, "Content-Length"), "0");
         EXPECT_EQ(header_of(head, "Content-Length"), header_of(get_head, "Content-Length"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.attack();
    expect_normal_answer();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: serve_hardening_test <path of vorpane>\n");
    return 2;
  }
  g_executable = argv[1];
  return RUN_ALL_TESTS();
}
