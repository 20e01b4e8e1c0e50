// The HTTPS client over libcurl's easy interface. Redirects are followed here rather than by
// libcurl so that each hop's target is checked (https only) and credentials are dropped when the
// origin changes.
#include "updater/release/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <sstream>

#include "engine/platform/file_layer.h"
#include "updater/config/base64.h"
#include "updater/config/text.h"

namespace vorpane::updater {

namespace {

// Counts redirects, not requests: up to eleven requests may go out, and a redirect in answer to
// the eleventh is an error.
constexpr int kMaxRedirects = 10;

std::once_flag g_init_once;
// Written once inside call_once. HttpsClient::make reads it after http_global_init returns, which
// makes the write visible to its thread.
CURLcode g_init_code = CURLE_OK;

std::mutex g_extra_ca_mutex;
std::string g_extra_ca_pem;  // guarded by g_extra_ca_mutex

// The characters HTTP allows in a header name. Setting bit 0x20 folds upper case onto lower case;
// bytes from 0x80 up keep their high bit and are rejected.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Returns a view into the argument, so callers copy it before the underlying buffer goes away.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// scheme, host and port: where credentials may go.
std::string origin_of(const Url& url) {
  return url.scheme + "://" + url.host.value_or("") + ":" +
         (url.port ? std::to_string(*url.port) : std::string());
}

// Moves user information out of the URL into an Authorization header.
void take_userinfo(Url& url, HeaderMap& headers) {
  if (url.username.empty() && url.password.empty()) return;
  // Decoding comes first because Basic credentials carry the plain text: the user name "a%40b" is
  // sent as "a@b".
  const std::string credentials =
      url_percent_decode(url.username) + ":" + url_percent_decode(url.password);
  // Cleared so that href(), which supplies both the request URL and the error texts, no longer
  // contains them.
  url.username.clear();
  url.password.clear();
  headers.emplace_back("Authorization", "Basic " + base64_encode(credentials));
}

// Removes every match in any letter case, whether the caller supplied the header or take_userinfo
// added it.
void drop_authorization(HeaderMap& headers) {
  headers.erase(
      std::remove_if(headers.begin(), headers.end(),
                     [](const auto& h) { return ascii_iequals(h.first, "authorization"); }),
      headers.end());
}

// libcurl calls this while setting up a TLS context. The certificates are added to the store
// already there, so the usual roots stay in force.
CURLcode add_extra_ca(CURL* /*curl*/, void* ssl_ctx, void* pem_text) {
  const auto* pem = static_cast<const std::string*>(pem_text);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // The BIO reads straight from the string without copying it, so the text must stay alive and
  // unchanged until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (bio == nullptr) return CURLE_OUT_OF_MEMORY;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a certificate already there is not an error here
    // The store holds its own reference; this releases the one the PEM reader returned.
    X509_free(cert);
  }
  BIO_free(bio);
  // The loop ends when PEM_read_bio_X509 fails, normally at the end of the text, and that leaves
  // an error queued. Left there, it could be mistaken for a failure of the later TLS calls.
  ERR_clear_error();
  return CURLE_OK;
}

// One deleter serves both owning pointers; the pointer's type picks the overload.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One hop's response as libcurl delivers it.
struct Exchange {
  // Borrowed from get, so that on_header_line can ask for the status code.
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;
  // Started afresh at each status line, so it describes only the latest response head.
  HttpResponseHead head;
  bool head_seen = false;  // the final response's head went to the caller
  bool redirect = false;   // this hop answered a redirect that is to be followed
  // Set when a handler declines to go on; it lets get tell a wanted stop from a transport failure.
  bool stopped = false;
  // An exception must not unwind through libcurl's C code, so the callbacks store it here and get
  // rethrows it after the transfer has returned.
  std::exception_ptr exception;
};

// Other 3xx codes, such as 304, reach the caller as final responses.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Builds the head line by line and decides its fate at the blank line that ends it. Returning the
// full length tells libcurl to continue; returning 0 here aborts the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (x->head_seen || x->redirect) return length;  // trailers and redirect tails
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line discards what an earlier response on this hop left behind.
      x->head = {};
    } else if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200) {
        // An interim 1xx response is dropped, and the final head follows on the same transfer.
        x->head = {};
      } else if (is_followed_redirect(status) && x->head.header("location") != nullptr) {
        // From here on_body swallows this hop's body. A redirect code without a Location header
        // does not get here and counts as final.
        x->redirect = true;
      } else {
        x->head.status = status;
        // Set before the handler runs; on_body passes nothing on until this is true.
        x->head_seen = true;
        if (x->handlers->on_head && !x->handlers->on_head(x->head)) {
          x->stopped = true;
          return 0;
        }
      }
    } else if ((line.front() == ' ' || line.front() == '\t') && !x->head.headers.empty()) {
      // A folded line continues the previous header's value, joined to it by a single space.
      x->head.headers.back().second += " " + std::string(trim_ows(line));
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      x->head.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                   std::string(trim_ows(line.substr(colon + 1))));
    }
  } catch (...) {
    x->exception = std::current_exception();
    return 0;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t length = size * count;
  // Redirect bodies are reported as consumed, because a short count would make libcurl fail the
  // transfer before the redirect can be followed.
  if (x->redirect || !x->head_seen || length == 0) return length;
  try {
    // The view covers libcurl's own buffer and is valid only during this call; a handler that
    // keeps the bytes must copy them.
    if (x->handlers->on_chunk && !x->handlers->on_chunk(std::string_view(data, length))) {
      x->stopped = true;
      return 0;
    }
  } catch (...) {
    x->exception = std::current_exception();
    return 0;
  }
  return length;
}

// Lets keep_going end a transfer even while no data arrives. get installs it only when that
// handler is set, so it is called without a check. Any non-zero result aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  try {
    if (x->handlers->keep_going()) return 0;
  } catch (...) {
    x->exception = std::current_exception();
  }
  x->stopped = true;
  return 1;
}

UpdaterError client_failure(std::string text) { return UpdaterError::HttpClient{std::move(text)}; }

}  // namespace

void http_global_init() {
  // A failed set-up is remembered, not retried: every later make reports the same code.
  std::call_once(g_init_once, [] { g_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<Done, Failure> http_trust_extra_ca_file(const std::string& path) {
  auto text = platform::read_file_capped(path.c_str(), platform::kNoReadCap);
  if (text.code() == platform::err::kCannotOpenFile) {
    return Failure{"could not open the certificate file " + path};
  }
  // A file that opens but cannot be read holds no certificate this client could use.
  if (!text || text.value().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Failure{"the file " + path + " holds no PEM certificate"};
  }
  const std::lock_guard lock(g_extra_ca_mutex);
  // Replaces an earlier file's certificates instead of adding to them. A get that has already
  // taken its copy goes on with the old ones.
  g_extra_ca_pem = std::move(text).value();
  return Done{};
}

HttpClientOptions request_options(const ConfigWire& config,
                                  std::optional<std::chrono::milliseconds> timeout,
                                  const TransferLimits& limits, std::optional<Url> proxy) {
  HttpClientOptions o;
  o.timeout = timeout;
  o.proxy = std::move(proxy);
  o.accept_invalid_certs = config.dangerous_accept_invalid_certs;
  o.accept_invalid_hostnames = config.dangerous_accept_invalid_hostnames;
  o.connect_timeout = limits.connect;
  o.stall_time = limits.stall;
  o.min_speed = limits.min_speed;
  return o;
}

// The first match wins when a header is repeated. The pointer refers into headers and lasts only
// while that list is unchanged.
const std::string* HttpResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return &v;
  }
  return nullptr;
}

Result<Done, UpdaterError> check_headers(const HeaderMap& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return is_token_char(static_cast<unsigned char>(c));
        })) {
      return UpdaterError::InvalidHeaderName{};
    }
    // A line break would end the header and start another, and a NUL would cut the line short
    // where it passes as a C string. The explicit length 3 keeps the NUL in the search set.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return UpdaterError::InvalidHeaderValue{};
    }
  }
  return Done{};
}

bool has_header(const HeaderMap& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return ascii_iequals(h.first, name); });
}

void replace_header(HeaderMap& headers, std::string name, std::string value) {
  // All entries of that name go, so exactly one remains, at the end. The name is moved only
  // afterwards, since the comparison still needs it.
  std::erase_if(headers, [&](const auto& h) { return ascii_iequals(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

// Masks the password on a copy; the user name stays visible.
std::string url_for_log(const Url& url) {
  if (url.password.empty()) return url.href();
  Url copy = url;
  copy.password = "***";
  return copy.href();
}

Result<HttpsClient, UpdaterError> HttpsClient::make(HttpClientOptions options) {
  http_global_init();
  if (g_init_code != CURLE_OK) {
    return client_failure(std::string("the HTTP client could not be set up: ") +
                          curl_easy_strerror(g_init_code));
  }
  // Checked here so that an unsupported proxy scheme fails before any request is made.
  if (options.proxy) {
    static constexpr std::array<std::string_view, 6> kProxySchemes = {
        "http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(kProxySchemes.begin(), kProxySchemes.end(), options.proxy->scheme) ==
        kProxySchemes.end()) {
      return client_failure("builder error: unknown proxy scheme `" + options.proxy->scheme + "`");
    }
  }
  return HttpsClient(std::move(options));
}

// Blocks until the transfer ends, with the handlers running on the calling thread. kComplete means
// a final response arrived in full whatever its status, so a 404 is no error here and on_head has
// to judge it. Exceptions from handlers come out of this call.
Result<HttpEnd, UpdaterError> HttpsClient::get(const Url& url, const HeaderMap& headers,
                                               const HttpHandlers& handlers) {
  if (auto e = check_headers(headers); !e.ok()) return e.error();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return client_failure("the HTTP client could not be set up");
  CURL* c = curl.get();

  Url target = url;
  HeaderMap sent = headers;
  take_userinfo(target, sent);
  // Stays the first request's origin throughout. As sent is edited in place, a caller's
  // Authorization header dropped on the way to another host does not return if a later hop leads
  // back.
  const std::string origin = origin_of(target);

  std::string extra_ca;
  {
    const std::lock_guard lock(g_extra_ca_mutex);
    // Copied so the lock is not held during the transfer; libcurl is given a pointer to this copy,
    // which therefore has to outlive the loop.
    extra_ca = g_extra_ca_pem;
  }
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // The loop below follows redirects itself, so that it can check each target and adjust the
  // headers in between.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text.data());
  // Otherwise a proxy's answer to CONNECT would reach on_header_line and be taken for the server's
  // response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  // libcurl treats 0 as switching the low-speed check off, so both the speed and the time are at
  // least 1.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options_.min_speed));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(options_.stall_time.count())));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options_.accept_invalid_certs ? 0L : 1L);
  // 2 demands that the certificate match the host name. This switch and the one above are
  // independent of each other.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options_.accept_invalid_hostnames ? 0L : 2L);
  if (!extra_ca.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extra_ca);
  }
  std::string proxy;
  // With no proxy configured, libcurl still honours the proxy environment variables.
  if (options_.proxy) {
    proxy = options_.proxy->href();
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  // One deadline covers all hops, on a clock that changes to the system time do not move.
  const auto deadline = options_.timeout
                            ? std::optional(std::chrono::steady_clock::now() + *options_.timeout)
                            : std::nullopt;

  for (int hop = 0;; ++hop) {
    // libcurl does not copy the list, so it has to live until this hop's transfer is over. It is
    // rebuilt for each hop because sent may have changed.
    std::unique_ptr<curl_slist, CurlDeleter> list;
    for (const auto& [name, value] : sent) {
      // libcurl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown == nullptr) return client_failure("out of memory");
      // Appending returns the head of the same list, so ownership is released before reset;
      // otherwise reset would free the nodes grown still uses. On failure the old list is still
      // owned and is freed on return.
      static_cast<void>(list.release());
      list.reset(grown);
    }
    const std::string href = target.href();
    curl_easy_setopt(c, CURLOPT_URL, href.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // Caught here because libcurl reads a timeout of 0 as no limit. With 30 seconds allowed and
      // 12 used by the first hop, the second gets 18.
      if (left.count() <= 0) {
        return client_failure("error sending request for url (" + url_for_log(target) +
                              "): operation timed out");
      }
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    // Fresh for each hop, so a redirect flag or partial head does not carry over.
    Exchange exchange;
    exchange.curl = c;
    exchange.handlers = &handlers;
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
    if (handlers.keep_going) {
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);
    }
    // Cleared so that a hop failing without a message does not report the previous hop's.
    error_text[0] = '\0';
    const CURLcode code = curl_easy_perform(c);
    // The exception and the stop are looked at before the code: a callback that aborts also makes
    // libcurl return an error, which would otherwise be reported as a network failure.
    if (exchange.exception) std::rethrow_exception(exchange.exception);
    if (exchange.stopped) return HttpEnd::kStopped;
    if (code != CURLE_OK) {
      const std::string reason =
          error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
      return client_failure((exchange.head_seen ? "error reading response body for url ("
                                                : "error sending request for url (") +
                            url_for_log(target) + "): " + reason);
    }
    if (!exchange.redirect) {
      if (!exchange.head_seen) {
        return client_failure("error sending request for url (" + url_for_log(target) +
                              "): the server sent no response");
      }
      return HttpEnd::kComplete;
    }
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    auto next = url_parse(location != nullptr ? location : "");
    if (!next) {
      return client_failure("error following redirect for url (" + url_for_log(target) +
                            "): the location is not a URL: " + error_message(next.error()));
    }
    // This check is what limits redirects, as libcurl's redirect protocol setting acts only when
    // libcurl follows them itself. The first URL may still be plain http.
    if (next->scheme != "https") {
      return client_failure("error following redirect for url (" + url_for_log(target) +
                            "): redirects are followed only to https, not to " +
                            url_for_log(*next));
    }
    if (hop + 1 > kMaxRedirects) {
      return client_failure("error following redirect for url (" + url_for_log(target) +
                            "): too many redirects");
    }
    target = std::move(next).value();
    if (origin_of(target) != origin) drop_authorization(sent);
    // Must follow the drop above: credentials written in the new URL belong to that host and would
    // otherwise be removed along with the old ones.
    take_userinfo(target, sent);
  }
}

}  // namespace vorpane::updater
