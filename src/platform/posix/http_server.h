// The --serve transport's sockets: a loopback HTTP/1.1 server that answers the page's assets,
// its commands (POST /ipc/<command>) and its event stream (GET /events, Server-Sent Events),
// under the rules of lib/serve_gate.h. Commands are handed to the event loop's thread.
#ifndef VORPANE_SHELL_PLATFORM_POSIX_HTTP_SERVER_H_
#define VORPANE_SHELL_PLATFORM_POSIX_HTTP_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/platform/errors.h"
#include "lib/assets.h"
#include "lib/bridge.h"
#include "lib/loop_queue.h"
#include "lib/serve_gate.h"
#include "util/logging.h"

namespace vorpane::platform {

// What a process that replaces itself after an update hands to the new one: the listening socket
// (bound to the run's drawn loopback address and port, which the new process reads from it) and
// the token, so that the open page keeps its origin and the token it holds. The new process
// finds the two descriptors through an environment variable that names their numbers only; the
// token itself travels through a pipe, never on a command line or in the environment.
struct ServeHandover {
  int listen_fd = -1;
  std::string token;
};

// The handover this process was started with, taken once (the variable is removed and the pipe
// closed); none when there is none or it cannot be used (logged).
std::optional<ServeHandover> take_serve_handover();

class HttpServer {
 public:
  HttpServer(shell::Bridge& bridge, const shell::AssetServer& assets, shell::LoopQueue& loop);
  ~HttpServer();  // closes every connection and waits for their threads
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds an address of 127.0.0.0/8 and a port drawn at random (shell::drawn_endpoint; `fixed`
  // in their place, for tests that must know the origin beforehand: its port alone when its
  // address is 0) with a fresh random token
  // and starts accepting; with a handover, accepts on its socket (at the address it is bound to)
  // with its token instead. Answers an error text on failure.
  Result<Done, Failure> start(std::optional<ServeHandover> handover = std::nullopt,
                              std::optional<shell::LoopbackEndpoint> fixed = std::nullopt);

  // Starts the program with the arguments (in this process's session and process group, so that
  // it keeps the terminal and the desktop) and hands it this server's socket and token; this
  // server accepts no connection from then on, and answers the connections it has open. The
  // handover is done once the program answers a request at the address (successor() is then its
  // process id). Answers why it could not be started, or why it does not serve: it ended first,
  // or did not answer within a minute (it is then ended); this server then accepts again, the
  // connections that waited meanwhile among the first.
  Result<Done, Failure> hand_over(const std::string& program, const std::vector<std::string>& args);

  // The process a handover started, once it serves; -1 before.
  int successor() const { return successor_; }

  // Shuts down every open connection (the page then reaches the process that serves now) and,
  // after a handover, closes this process's copy of the listening socket.
  void let_go();

  uint16_t port() const { return endpoint_.port; }
  // "127.A.B.C:PORT": the address served, as a Host header names it.
  std::string host() const { return endpoint_.host(); }
  // The served address in network byte order, for connecting to it.
  uint32_t address_be() const;
  std::string entry_url() const { return gate_->entry_url(); }
  // The page for the user to open (shell::file_page): it proves this server holds the token,
  // then sends the browser on to the entry address.
  std::string file_page() const {
    return shell::file_page("http://" + host(), token_, gate_->file_page_target());
  }
  const std::string& token() const { return token_; }

  // Runs end (which ends the process) once every command being answered has had its answer
  // sent, at once when none is: the page that asked for an update to be installed gets its
  // answer before the process that installed it goes. A request whose answer never came would
  // be sent again by the browser, to the process that replaces this one.
  void end_after_answers(std::function<void()> end);

  // Sends an event to every open event stream.
  void broadcast(const std::string& event, const std::string& payload_json);

  // The end of the process begins: every request from now on is answered 503 (a proof too, so
  // that no page trusts this server again) and the event streams end, so that the pages learn
  // at once, while the address is still this server's. Answers whether a page was connected.
  bool begin_ending();

  // Answers 503 to every command still running and closes its connection: a browser sends a
  // request again when a connection it reused closes without an answer, and it must not send it
  // to whatever binds this address once this process is gone.
  void cut_unanswered();

 private:
  // Starts accepting on listen_fd_.
  Result<Done, Failure> listen();
  // Waits until the process started with the handed socket answers a request on it; why it does
  // not otherwise (ended, or ended by this after kSuccessorWait). Collects it when it ends.
  Result<Done, Failure> await_successor(int pid);
  void accept_loop();
  // Answers the connection's requests until it closes; whether it ever passed the gate.
  bool serve_connection(int fd, uint64_t ticket, bool reserve);
  // Shuts down the oldest connection that has not passed the gate and has no bytes waiting;
  // false when there is none. REQUIRES: connections_mutex_ held.
  bool close_idle_stranger();
  // Answers the request; keep_open, true when the connection may stay open, is set to whether it
  // stays.
  bool answer(int fd, const shell::HttpRequest& request, const shell::GateDecision& d,
              bool* keep_open);
  // Sends the answer with the common headers; for HEAD, the head alone.
  bool send(int fd, const shell::HttpRequest& request, shell::HttpResponse r);

  shell::Bridge& bridge_;
  const shell::AssetServer& assets_;
  shell::LoopQueue& loop_;
  std::unique_ptr<shell::ServeGate> gate_;
  std::string token_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte written here stops the accept loop
  shell::LoopbackEndpoint endpoint_;
  int successor_ = -1;
  // Lines for refused requests: a few a minute, the rest counted.
  shell::LogBudget refusal_lines_;
  // Open connections and whether the accept loop still runs; the destructor shuts them down and
  // waits, so no connection thread outlives the server.
  std::mutex connections_mutex_;
  std::condition_variable connections_gone_;
  std::set<int> open_;
  // Open connections that have not yet passed the gate, oldest first, by ticket; and those shut
  // down to make room, until their threads have closed them.
  std::map<uint64_t, int> unproven_;
  std::set<uint64_t> closing_;
  uint64_t next_ticket_ = 0;
  bool accepting_ = false;
  std::mutex ending_mutex_;
  int commands_running_ = 0;      // guarded by ending_mutex_
  std::function<void()> ending_;  // guarded by ending_mutex_
  std::mutex streams_mutex_;
  std::set<int> streams_;
  std::atomic<bool> ending_now_{false};
  // Connections whose command runs, and those answered by cut_unanswered in its place.
  std::mutex answering_mutex_;
  std::set<int> answering_;  // guarded by answering_mutex_
  std::set<int> cut_;        // guarded by answering_mutex_
};

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_POSIX_HTTP_SERVER_H_
