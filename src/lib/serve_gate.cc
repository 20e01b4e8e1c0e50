// The --serve transport's request rules.
#include "lib/serve_gate.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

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

HttpResponse refuse(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

// Calls each member of the comma lists of every field of that name, trimmed, empty ones skipped.
template <typename Visit>
void each_list_member(const HttpRequest& request, std::string_view name, Visit visit) {
  for (const auto& [k, v] : request.headers) {
    if (k != name) continue;
    std::string_view list = v;
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view member = trim(list.substr(0, comma));
      if (!member.empty()) visit(member);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
}

bool names_connection_option(const HttpRequest& request, std::string_view option) {
  bool named = false;
  each_list_member(request, "connection", [&](std::string_view member) {
    if (lower(member) == option) named = true;
  });
  return named;
}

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
  // A method is a token: letters, digits and a few marks, never a control character.
  if (req.method.empty() ||
      req.method.find_first_not_of("!#$%&'*+-.^_`|~0123456789"
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
          std::string::npos) {
    return std::nullopt;
  }
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (version.size() != 8 || !version.starts_with("HTTP/1.") ||
      !std::isdigit(static_cast<unsigned char>(version[7]))) {
    return std::nullopt;
  }
  req.minor_version = version[7] - '0';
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

bool keeps_alive(const HttpRequest& request) {
  if (names_connection_option(request, "close")) return false;
  return request.minor_version >= 1 || names_connection_option(request, "keep-alive");
}

std::optional<size_t> body_length(const HttpRequest& request) {
  std::optional<std::string_view> first;
  bool valid = true;
  bool any = false;
  for (const auto& [k, v] : request.headers) {
    if (k != "content-length") continue;
    any = true;
    // An empty field is no number either.
    if (trim(v).empty()) valid = false;
  }
  if (!any) return 0;
  each_list_member(request, "content-length", [&](std::string_view member) {
    if (member.size() > 12 || member.find_first_not_of("0123456789") != std::string_view::npos) {
      valid = false;
    } else if (!first) {
      first = member;
    } else if (*first != member) {
      valid = false;
    }
  });
  if (!valid || !first) return std::nullopt;
  return static_cast<size_t>(std::stoull(std::string(*first)));
}

void drop_cookie_fields(std::string& buffer, CookieScan& scan) {
  constexpr std::string_view kName = "cookie:";
  while (!scan.done) {
    if (scan.line == 0) {
      const size_t end = buffer.find("\r\n");
      if (end == std::string::npos) return;
      scan.line = end + 2;
      continue;
    }
    const size_t end = buffer.find("\r\n", scan.line);
    if (scan.dropping) {
      if (end == std::string::npos) {
        // Keep a last '\r': it may begin the line's end.
        const size_t keep = buffer.ends_with('\r') && buffer.size() > scan.line ? 1 : 0;
        buffer.erase(scan.line, buffer.size() - scan.line - keep);
        return;
      }
      buffer.erase(scan.line, end + 2 - scan.line);
      scan.dropping = false;
      continue;
    }
    if (end == scan.line) {
      scan.done = true;
      return;
    }
    const size_t known = (end == std::string::npos ? buffer.size() : end) - scan.line;
    if (known >= kName.size() &&
        lower(std::string_view(buffer).substr(scan.line, kName.size())) == kName) {
      scan.dropping = true;
      continue;
    }
    if (end == std::string::npos) return;
    scan.line = end + 2;
  }
}

std::string loggable_target(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  return std::string(target.substr(0, 64));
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

std::string LoopbackEndpoint::host() const {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255) + ":" +
         std::to_string(port);
}

LoopbackEndpoint drawn_endpoint(const unsigned char (&bytes)[5]) {
  LoopbackEndpoint e;
  e.address = 127u << 24;
  for (int i = 0; i < 3; ++i) {
    e.address |= static_cast<uint32_t>(1 + bytes[i] % 254) << (16 - 8 * i);
  }
  const unsigned span = 65536u - kFirstDrawnPort;
  e.port = static_cast<uint16_t>(kFirstDrawnPort + ((bytes[3] << 8) | bytes[4]) % span);
  return e;
}

std::optional<LoopbackEndpoint> parse_loopback_endpoint(std::string_view text) {
  // Four parts of 1 to 3 digits, each at most 255, the first 127; then a port.
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 3 &&
           std::isdigit(static_cast<unsigned char>(text[digits]))) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    if (part == 0 && value != 127) return std::nullopt;
    address = (address << 8) | value;
    text.remove_prefix(digits);
    if (text.empty() || text.front() != (part < 3 ? '.' : ':')) return std::nullopt;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string_view::npos || text[0] == '0') {
    return std::nullopt;
  }
  const unsigned long port = std::stoul(std::string(text));
  if (port > 65535) return std::nullopt;
  return LoopbackEndpoint{address, static_cast<uint16_t>(port)};
}

ServeGate::ServeGate(std::string token, LoopbackEndpoint endpoint)
    : token_(std::move(token)), host_(endpoint.host()) {}

std::string ServeGate::entry_url() const { return "http://" + host_ + "/#token=" + token_; }

std::string ServeGate::file_page_target() const {
  return "http://" + host_ + std::string(kEntryPath) + "#token=" + token_;
}

std::string ServeGate::proof(std::string_view challenge) const {
  return hmac_sha256_hex(token_, challenge);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
           &size) == nullptr) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string file_page(std::string_view origin, std::string_view token, std::string_view target) {
  const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
  std::string page =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>vorpane</title>\n</head>\n<body>\n"
      "<p id=\"state\">Opening vorpane&hellip;</p>\n"
      "<noscript><p>This page needs JavaScript: paste the address that vorpane printed second into "
      "the address bar instead.</p></noscript>\n"
      "<script>\n"
      "(async () => {\n"
      "  const origin = ";
  page += quoted(origin);
  page += ";\n  const token = ";
  page += quoted(token);
  page += ";\n  const target = ";
  page += quoted(target);
  page +=
      ";\n"
      "  // Only a server that holds the token can answer a fresh challenge with its keyed hash.\n"
      "  try {\n"
      "    const text = new TextEncoder();\n"
      "    const challenge = Array.from(crypto.getRandomValues(new Uint8Array(32)),\n"
      "      (b) => b.toString(16).padStart(2, '0')).join('');\n"
      "    const key = await crypto.subtle.importKey('raw', text.encode(token),\n"
      "      { name: 'HMAC', hash: 'SHA-256' }, false, ['verify']);\n"
      "    const response = await fetch(origin + '/proof?challenge=' + challenge,\n"
      "      { credentials: 'omit', cache: 'no-store', referrerPolicy: 'no-referrer' });\n"
      "    const answer = response.ok ? (await response.text()).trim() : '';\n"
      "    if (/^[0-9a-f]{64}$/.test(answer)) {\n"
      "      const mac = new Uint8Array(answer.match(/../g).map((h) => parseInt(h, 16)));\n"
      "      if (await crypto.subtle.verify('HMAC', key, mac, text.encode(challenge))) {\n"
      "        location.replace(target);\n"
      "        return;\n"
      "      }\n"
      "    }\n"
      "  } catch {\n"
      "    // Nothing answers there: said below.\n"
      "  }\n"
      "  document.getElementById('state').textContent =\n"
      "    'vorpane is not running at this address (' + origin + '). Start vorpane --serve ' +\n"
      "    'again and open the page it names.';\n"
      "})();\n"
      "</script>\n</body>\n</html>\n";
  return page;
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
  return host != nullptr && *host == host_;
}

bool ServeGate::origin_allowed(const std::string* origin) const {
  if (origin == nullptr) return true;  // not a browser's cross-origin request
  return origin->size() == host_.size() + 7 && origin->starts_with("http://") &&
         origin->ends_with(host_);
}

GateDecision ServeGate::check(const HttpRequest& request) const {
  GateDecision d;
  if (!host_allowed(request.header("host"))) {
    d.refusal = refuse(421, "This address is not served here.");
    return d;
  }
  // The proof holds no secret and changes nothing: the file:// page (whose origin is "null")
  // asks for it before it sends the browser on.
  const std::string_view bare_target =
      std::string_view(request.target).substr(0, request.target.find('?'));
  const bool proof_path = bare_target == "/proof";
  const std::string* origin = request.header("origin");
  d.from_file_page = proof_path && origin != nullptr && *origin == "null";
  if (!d.from_file_page && !origin_allowed(origin)) {
    d.refusal = refuse(403, "Requests from other origins are refused.");
    return d;
  }
  // Every port of this host is the same site: only the page itself, or the user (an address
  // typed, clicked elsewhere than in a page, or reloaded), may start a request here, so that no
  // page on another port can open this one with an address of its choosing. Two requests are
  // let in from anywhere: the proof, and a navigation to the entry path itself (no query), which
  // only lands the page on its start and is where the file:// page sends the browser.
  const auto header_is = [&request](std::string_view name, std::string_view value) {
    const std::string* field = request.header(name);
    return field != nullptr && *field == value;
  };
  const bool entry_navigation =
      request.target == kEntryPath && (request.method == "GET" || request.method == "HEAD") &&
      header_is("sec-fetch-mode", "navigate") && header_is("sec-fetch-dest", "document");
  if (const std::string* site = request.header("sec-fetch-site");
      site != nullptr && (*site == "cross-site" || *site == "same-site") && !proof_path &&
      !entry_navigation) {
    d.refusal = refuse(403, "Requests from other origins are refused.");
    return d;
  }
  if (proof_path) {
    if (request.method != "GET" && request.method != "HEAD") {
      d.refusal = refuse(405, "Only GET is served here.");
      return d;
    }
    constexpr std::string_view kField = "challenge=";
    const std::string_view query = std::string_view(request.target).substr(bare_target.size());
    const std::string_view challenge =
        query.starts_with("?") ? query.substr(1) : std::string_view();
    if (!challenge.starts_with(kField) || challenge.size() != kField.size() + kChallengeDigits ||
        challenge.find_first_not_of("0123456789abcdef", kField.size()) != std::string_view::npos) {
      d.refusal = refuse(400, "A proof needs a challenge of 64 hex digits.");
      return d;
    }
    d.route = Route::kProof;
    d.challenge = std::string(challenge.substr(kField.size()));
    return d;
  }
  std::string_view target = request.target;
  target = target.substr(0, target.find('?'));
  std::optional<std::string> path = percent_decode(target);
  if (!path) {
    d.refusal = refuse(400, "Malformed path.");
    return d;
  }

  // The token counts only in its own header: never in a cookie (which the browser would also
  // send to any other port of this host) nor in the address (which logs and histories keep).
  if (const std::string* header = request.header("x-vorpane-token")) {
    d.token_shown = token_matches(*header);
  }
  const bool needs_token = path->starts_with("/ipc/") || *path == "/events";
  if (needs_token && !d.token_shown) {
    d.refusal = refuse(403, std::string(kTokenNeededText));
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
