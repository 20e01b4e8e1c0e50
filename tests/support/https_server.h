// A loopback HTTPS (or plain HTTP) server for the updater's tests, written with OpenSSL. It
// listens on 127.0.0.1 at a port the system picks, answers each path as scripted (status,
// headers, a body sent in separately flushed pieces, a stall before the answer, a connection
// dropped in the middle of the body, a body without end, a paced body, a connection held open
// after it) or serves the files of a folder (at a pace, if asked), and
// records every
// request. Its certificate, for localhost and 127.0.0.1 on a P-256 key, is signed by a CA made
// when the process first asks for one; clients trust that CA explicitly.
#ifndef VORPANE_TESTS_SUPPORT_HTTPS_SERVER_H_
#define VORPANE_TESTS_SUPPORT_HTTPS_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorpane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A CA and a server certificate it signed, all in PEM.
struct TestCertificates {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};

// A new CA and a certificate for localhost and 127.0.0.1 signed by it.
TestCertificates make_test_certificates();
// The process's own set, made on first use; tests trust its CA.
const TestCertificates& test_certificates();

struct ScriptedAnswer {
  ScriptedAnswer(int status_code = 200, HeaderList header_list = {},
                 std::vector<std::string> body_pieces = {})
      : status(status_code), headers(std::move(header_list)), pieces(std::move(body_pieces)) {}
  ScriptedAnswer& without_length() {
    content_length = false;
    return *this;
  }
  ScriptedAnswer& stalled(std::chrono::milliseconds wait) {
    stall = wait;
    return *this;
  }
  ScriptedAnswer& dropped_after(size_t count) {
    drop_after = count;
    return *this;
  }
  // After the pieces, writes the last one again and again until the client goes or the server
  // stops: a body without end.
  ScriptedAnswer& endless() {
    repeat_last = true;
    return *this;
  }
  // Waits this long after each piece of the body.
  ScriptedAnswer& paced(std::chrono::milliseconds wait) {
    pace = wait;
    return *this;
  }
  // After the body, keeps the connection open without sending anything until the client goes
  // or the server stops.
  ScriptedAnswer& held() {
    hold = true;
    return *this;
  }

  int status = 200;
  HeaderList headers;
  std::vector<std::string> pieces;  // the body, each piece written and flushed by itself
  // Adds "Content-Length" with the length of all pieces unless the headers carry one.
  bool content_length = true;
  std::chrono::milliseconds stall{0};  // waited before the status line
  // Closes the connection after this many pieces, whatever the headers announced.
  std::optional<size_t> drop_after;
  bool repeat_last = false;
  std::chrono::milliseconds pace{0};
  bool hold = false;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as requested: path and query
  HeaderList headers;
  // The first value of a header (name in any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class TestServer {
 public:
  enum class Transport { kHttps, kHttp };

  // Listens at once. certificates: null for the process's own set.
  explicit TestServer(Transport transport = Transport::kHttps,
                      const TestCertificates* certificates = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

  // Answers every request for the path (the target before "?") as scripted. Paths without an
  // answer get 404, or a file when a folder is served.
  void answer(const std::string& path, ScriptedAnswer answer);
  // Serves the regular files below the folder, streamed in 64 KiB pieces, waiting pace after
  // each piece but the last.
  void serve_folder(std::string folder, std::chrono::milliseconds pace = {});

  std::vector<RecordedRequest> requests() const;
  // The requests whose path (before "?") is the one given.
  std::vector<RecordedRequest> requests_for(std::string_view path) const;

 private:
  void accept_loop();
  void serve_connection(int fd);

  Transport transport_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*, kept out of this header
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::map<std::string, ScriptedAnswer> answers_;  // guarded by mutex_
  std::string folder_;                             // guarded by mutex_
  std::chrono::milliseconds pace_{0};              // guarded by mutex_
  std::vector<RecordedRequest> requests_;          // guarded by mutex_
  std::vector<int> open_fds_;                      // guarded by mutex_
  std::vector<std::thread> connections_;           // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SUPPORT_HTTPS_SERVER_H_
