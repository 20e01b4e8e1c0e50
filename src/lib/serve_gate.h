// The rules of the --serve transport, apart from its sockets: who may talk to it and what a
// request is routed to.
//
// The transport listens on 127.0.0.1 only. Every request must carry the per-run token: the
// entry address holds it as ?token=..., which is exchanged for an HttpOnly, SameSite=Strict
// cookie and a redirect to the same page route without it (a fixed path of the route table); later
// requests carry the cookie (or the X-Vorpane-Token header). Tokens are compared in constant time.
// The Host header must name the loopback address and port (refusing DNS-rebound names), and an
// Origin header, when present, must be the transport's own origin.
#ifndef VORPANE_SHELL_LIB_SERVE_GATE_H_
#define VORPANE_SHELL_LIB_SERVE_GATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorpane::shell {

inline constexpr size_t kMaxHeaderBytes = 16 * 1024;
// The largest body a command request may carry; no other request carries one.
inline constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  const std::string* header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Parses the request head (request line and headers, up to the blank line). Answers nullopt
// for a malformed head.
std::optional<HttpRequest> parse_request_head(std::string_view head);

// The reason phrase of a status.
std::string_view status_text(int status);

// The response's bytes as sent.
std::string serialize_response(const HttpResponse& response);

enum class Route { kRefused, kRedirect, kAsset, kCommand, kEvents };

struct GateDecision {
  Route route = Route::kRefused;
  HttpResponse refusal;   // for kRefused and kRedirect
  std::string path;       // decoded path without the query (kAsset)
  std::string command;    // decoded command name (kCommand)
  size_t body_limit = 0;  // the most body bytes the request may carry (read only once accepted)
};

// The page's own routes. The ?token= redirect goes to the one the request named (a trailing "/"
// aside), else to "/": never to text taken from the request.
std::string_view redirect_location(std::string_view decoded_path);

class ServeGate {
 public:
  ServeGate(std::string token, uint16_t port);

  // Judges a request by its head alone (the body is read only after an acceptance).
  GateDecision check(const HttpRequest& request) const;

  // The address a user opens: http://127.0.0.1:PORT/?token=...
  std::string entry_url() const;

  // Headers every answer carries.
  static void add_common_headers(HttpResponse& response);

 private:
  bool token_matches(std::string_view candidate) const;
  bool host_allowed(const std::string* host) const;
  bool origin_allowed(const std::string* origin) const;

  std::string token_;
  uint16_t port_;
};

// 32 random bytes from the system's generator, as 64 lower-case hex digits.
std::string hex_token(const unsigned char (&bytes)[32]);

// Percent-decoding of a path; nullopt for a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SERVE_GATE_H_
