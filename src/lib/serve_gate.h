// The rules of the --serve transport, apart from its sockets: who may talk to it and what a
// request is routed to.
//
// The transport listens on one address of the loopback range 127.0.0.0/8 and a port, both drawn
// at random for each run (and kept when an updated version takes the socket over): the page's
// origin is one that no page, worker or storage of the browser could have used before the run
// began, whoever else uses this machine. Commands and the event stream must carry the per-run
// token in the X-Vorpane-Token header, and only there: the printed address holds it in its
// fragment (#token=...), which a browser never sends, and the page keeps it in its own origin's
// storage. No cookie carries it, since a browser sends a host's cookies to every port of that
// host. The page's static files hold no secret and need no token. Tokens are compared in constant
// time. The Host header must name exactly the address and port served (neither "localhost",
// which a browser may resolve to another program's listener on [::1], nor another loopback
// address, nor a DNS-rebound name), and an Origin header, when present, must be the transport's
// own origin.
//
// A page trusts the server at its address only once the server has shown that it holds the
// token without sending it: the page sends a fresh random challenge (GET /proof?challenge=...,
// no token needed) and the server answers HMAC-SHA-256 of the challenge under the token, which
// the page checks. Another program that binds the address after the run ended cannot answer.
// The page that `--serve` writes for the user (a file:// page) asks the same before it sends the
// browser on to the entry address, /open#token=..., the one address that a page of another site
// (the file:// page is one) may open.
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
  int minor_version = 1;                                     // of HTTP/1.x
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

// Whether the connection stays open after the answer: HTTP/1.1 unless a Connection field names
// the "close" option, HTTP/1.0 only when one names "keep-alive" (options are tokens of comma
// lists, compared without regard to case).
bool keeps_alive(const HttpRequest& request);

// The length of the request's body from its Content-Length fields: 0 without one; nullopt for a
// value that is not a number, or for fields (or list members) that differ.
std::optional<size_t> body_length(const HttpRequest& request);

// The request target as a log line may show it: the path alone, without query or fragment (where
// a token could be), and at most 64 bytes.
std::string loggable_target(std::string_view target);

// Where drop_cookie_fields stands in a request head being read.
struct CookieScan {
  size_t line = 0;        // start of the first line not yet judged (0: the request line)
  bool dropping = false;  // inside a Cookie field whose end has not arrived
  bool done = false;      // the head's blank line was reached
};

// Removes every Cookie field from the part of a request head read so far, as it arrives (call
// after each read, with the same scan; a fresh scan for each request). The transport reads no
// cookie, and cookies that another port of this host sets must not fill the head's room.
void drop_cookie_fields(std::string& buffer, CookieScan& scan);

// The reason phrase of a status.
std::string_view status_text(int status);

// The response's bytes as sent.
std::string serialize_response(const HttpResponse& response);

enum class Route { kRefused, kAsset, kCommand, kEvents, kProof };

struct GateDecision {
  Route route = Route::kRefused;
  HttpResponse refusal;      // for kRefused
  std::string path;          // decoded path without the query (kAsset)
  std::string command;       // decoded command name (kCommand)
  size_t body_limit = 0;     // the most body bytes the request may carry (read only once accepted)
  bool token_shown = false;  // the request carried the right token
  std::string challenge;     // the challenge to answer (kProof)
  bool from_file_page = false;  // kProof asked by a file:// page (Origin "null")
};

// The challenge a proof answers: 64 lower-case hex digits (32 random bytes of the page's).
inline constexpr size_t kChallengeDigits = 64;
// The path that a page of another site may open (with the token in the fragment): the page that
// `--serve` writes sends the browser there.
inline constexpr std::string_view kEntryPath = "/open";

// The text of a refusal for a missing or wrong token: how to open the page with it.
inline constexpr std::string_view kTokenNeededText =
    "This address needs the token that vorpane printed: open the address it printed (ending in "
    "#token=...) in this browser.";

// A loopback address (host byte order, within 127.0.0.0/8) and a port.
struct LoopbackEndpoint {
  uint32_t address = 0;
  uint16_t port = 0;

  // "127.A.B.C:PORT", as a Host header names it.
  std::string host() const;
};

// The address a run serves on, drawn from random bytes: 127.A.B.C with A, B and C each from 1 to
// 254 (never 127.0.0.1, never a 0 or 255 part), and a port from kFirstDrawnPort to 65535.
inline constexpr uint16_t kFirstDrawnPort = 10000;
LoopbackEndpoint drawn_endpoint(const unsigned char (&bytes)[5]);

// Reads "127.A.B.C:PORT" (a loopback address and a port from 1 to 65535); nullopt for anything
// else.
std::optional<LoopbackEndpoint> parse_loopback_endpoint(std::string_view text);

class ServeGate {
 public:
  ServeGate(std::string token, LoopbackEndpoint endpoint);

  // Judges a request by its head alone (the body is read only after an acceptance).
  GateDecision check(const HttpRequest& request) const;

  // The address a user opens: http://127.A.B.C:PORT/#token=...
  std::string entry_url() const;
  // The address the file:// page sends the browser to: http://127.A.B.C:PORT/open#token=...
  std::string file_page_target() const;

  // The answer to a proof's challenge: HMAC-SHA-256 of the challenge's text under the token's
  // text, as 64 lower-case hex digits.
  std::string proof(std::string_view challenge) const;

  // Headers every answer carries.
  static void add_common_headers(HttpResponse& response);

 private:
  bool token_matches(std::string_view candidate) const;
  bool host_allowed(const std::string* host) const;
  bool origin_allowed(const std::string* origin) const;

  std::string token_;
  std::string host_;  // "127.A.B.C:PORT"
};

// 32 random bytes from the system's generator, as 64 lower-case hex digits.
std::string hex_token(const unsigned char (&bytes)[32]);

// HMAC-SHA-256 of the message under the key, as 64 lower-case hex digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// The page that `--serve` writes for the user to open (a file:// address, readable by the user
// alone): it asks the server at `origin` ("http://127.A.B.C:PORT") for the proof of the token
// and, once the answer checks out, sends the browser on to `target` (the entry address with the
// token); otherwise it says that vorpane is not running at that address.
std::string file_page(std::string_view origin, std::string_view token, std::string_view target);

// Percent-decoding of a path; nullopt for a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SERVE_GATE_H_
