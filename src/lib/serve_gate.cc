// The --serve transport's request rules.
#include "lib/serve_gate.h"

#include <algorithm>
#include <cctype>

namespace vorpane::shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The value of name in a Cookie header, if present.
std::optional<std::string_view> cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    const size_t semi = cookies.find(';');
    std::string_view part = trim(cookies.substr(0, semi));
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// The value of name in a query string, if present (not decoded: tokens are hex).
std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

HttpResponse refuse(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

constexpr std::string_view kCookie = "vorpane_token";

constexpr std::string_view kPageRoutes[] = {"/",      "/browser",      "/duplicates", "/compare",
                                            "/space", "/build-output", "/results",    "/settings"};

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
  HttpRequest req;
  size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, eol);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (!line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
  if (req.target.empty() || req.target.front() != '/') return std::nullopt;
  // No control character or space may reach a path, a log line or a header made from it.
  for (const char c : req.target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    std::string_view h = head.substr(0, eol);
    if (h.empty()) break;
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    req.headers.emplace_back(lower(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
    if (eol == std::string_view::npos) break;
    head.remove_prefix(eol + 2);
  }
  return req;
}

std::string_view status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string serialize_response(const HttpResponse& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
  out += status_text(response.status);
  out += "\r\n";
  for (const auto& [k, v] : response.headers) {
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
  out += response.body;
  return out;
}

std::string hex_token(const unsigned char (&bytes)[32]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    const char c = static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

std::string_view redirect_location(std::string_view decoded_path) {
  while (decoded_path.size() > 1 && decoded_path.back() == '/') decoded_path.remove_suffix(1);
  for (std::string_view route : kPageRoutes) {
    if (route == decoded_path) return route;
  }
  return kPageRoutes[0];
}

ServeGate::ServeGate(std::string token, uint16_t port) : token_(std::move(token)), port_(port) {}

std::string ServeGate::entry_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void ServeGate::add_common_headers(HttpResponse& response) {
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
  response.headers.emplace_back("X-Frame-Options", "DENY");
}

bool ServeGate::token_matches(std::string_view candidate) const {
  // Constant time in the candidate's contents: every byte is compared whatever came before.
  unsigned char diff = candidate.size() == token_.size() ? 0 : 1;
  for (size_t i = 0; i < token_.size(); ++i) {
    const char c = i < candidate.size() ? candidate[i] : '\0';
    diff |= static_cast<unsigned char>(c ^ token_[i]);
  }
  return diff == 0;
}

bool ServeGate::host_allowed(const std::string* host) const {
  if (host == nullptr) return false;
  const std::string port = std::string(":").append(std::to_string(port_));
  return *host == std::string("127.0.0.1").append(port) ||
         *host == std::string("localhost").append(port);
}

bool ServeGate::origin_allowed(const std::string* origin) const {
  if (origin == nullptr) return true;  // not a browser's cross-origin request
  const std::string port = std::string(":").append(std::to_string(port_));
  return *origin == std::string("http://127.0.0.1").append(port) ||
         *origin == std::string("http://localhost").append(port);
}

GateDecision ServeGate::check(const HttpRequest& request) const {
  GateDecision d;
  if (!host_allowed(request.header("host"))) {
    d.refusal = refuse(421, "This address is not served here.");
    return d;
  }
  if (!origin_allowed(request.header("origin"))) {
    d.refusal = refuse(403, "Requests from other origins are refused.");
    return d;
  }
  if (const std::string* site = request.header("sec-fetch-site");
      site != nullptr && *site == "cross-site") {
    d.refusal = refuse(403, "Requests from other origins are refused.");
    return d;
  }
  std::string_view target = request.target;
  std::string_view query;
  if (const size_t q = target.find('?'); q != std::string_view::npos) {
    query = target.substr(q + 1);
    target = target.substr(0, q);
  }
  std::optional<std::string> path = percent_decode(target);
  if (!path) {
    d.refusal = refuse(400, "Malformed path.");
    return d;
  }

  bool authorised = false;
  if (const std::string* header = request.header("x-vorpane-token")) {
    authorised = token_matches(*header);
  } else if (const std::string* cookies = request.header("cookie")) {
    if (auto v = cookie_value(*cookies, kCookie)) authorised = token_matches(*v);
  }
  if (auto given = query_value(query, "token"); given && request.method == "GET") {
    if (!token_matches(*given)) {
      d.refusal = refuse(403, "This address needs the token that vorpane printed.");
      return d;
    }
    d.route = Route::kRedirect;
    d.refusal.status = 303;
    d.refusal.headers.emplace_back("Location", std::string(redirect_location(*path)));
    d.refusal.headers.emplace_back(
        "Set-Cookie", std::string(kCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    return d;
  }
  if (!authorised) {
    d.refusal = refuse(403, "This address needs the token that vorpane printed.");
    return d;
  }
  if (path->starts_with("/ipc/")) {
    if (request.method != "POST") {
      d.refusal = refuse(405, "Commands are sent with POST.");
      return d;
    }
    d.route = Route::kCommand;
    d.command = path->substr(5);
    d.body_limit = kMaxBodyBytes;
    return d;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    d.refusal = refuse(405, "Only GET is served here.");
    return d;
  }
  if (*path == "/events") {
    d.route = Route::kEvents;
    return d;
  }
  d.route = Route::kAsset;
  d.path = std::move(*path);
  return d;
}

}  // namespace vorpane::shell
