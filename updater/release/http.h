// The updater's HTTPS client, over libcurl. It speaks only https and http, follows redirects
// only to https (at most ten), never carries an Authorization header made from a URL's user
// information to another origin, checks caller headers before anything is sent, and hands the
// final response's status and headers to its caller before any of the body, then the body in
// the pieces the transport delivers. A client is made for one request and its redirects.
#ifndef VORPANE_UPDATER_RELEASE_HTTP_H_
#define VORPANE_UPDATER_RELEASE_HTTP_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/errors.h"
#include "updater/config/errors.h"
#include "updater/config/url.h"
#include "updater/release/builder.h"

namespace vorpane::updater {

using platform::Done;
using platform::Failure;
using platform::Result;

// Sent with every request: the plugin's name and version.
inline constexpr const char* kUserAgent = "mw-updater/0.1.0";

// Sets up libcurl for the process; later calls do nothing. Clients call it themselves, so
// calling it at start-up only moves the work there.
void http_global_init();

// Trusts the certificates of a PEM file in addition to the system's, for every client made
// afterwards. For test set-ups that run their own server; the product never calls it. Answers
// why the file could not be used.
Result<Done, Failure> http_trust_extra_ca_file(const std::string& path);

struct HttpClientOptions {
  std::optional<std::chrono::milliseconds> timeout;  // the whole request, redirects included
  // Always in force: the connection (TLS included) must be made within connect_timeout, and a
  // transfer slower than min_speed bytes a second for stall_time (whole seconds, at least one)
  // ends, waiting for the answer included.
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds stall_time{60};
  long min_speed = 1024;
  std::optional<Url> proxy;  // every request goes through it; else the proxy variables apply
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
};

// The options of one of the updater's requests: its time limit (none: only the limits always
// in force), those limits, the proxy and the configuration's certificate choices.
HttpClientOptions request_options(const ConfigWire& config,
                                  std::optional<std::chrono::milliseconds> timeout,
                                  const TransferLimits& limits, std::optional<Url> proxy);

struct HttpResponseHead {
  long status = 0;
  HeaderMap headers;  // as received, in order
  // The first value of a header, the name compared without regard to ASCII case.
  const std::string* header(std::string_view name) const;
};

// What a request does with the response as it arrives. A handler answers false to stop the
// transfer at once; the request then ends without a failure of its own.
struct HttpHandlers {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
  // Asked again and again while the request runs (at least about once a second, also while
  // nothing arrives); false stops it.
  std::function<bool()> keep_going;
};

// How a request ended when it did not fail.
enum class HttpEnd { kComplete, kStopped };

// InvalidHeaderName or InvalidHeaderValue for the first header that libcurl would send as
// given although it is not a valid field: a name that is not a token, a value holding CR, LF or
// NUL.
Result<Done, UpdaterError> check_headers(const HeaderMap& headers);

// Whether a header of the name is among the headers (ASCII case ignored).
bool has_header(const HeaderMap& headers, std::string_view name);

// Puts the header in place of every header of the same name (ASCII case ignored), after the
// others.
void replace_header(HeaderMap& headers, std::string name, std::string value);

// The URL as written in logs: a password is replaced by "***".
std::string url_for_log(const Url& url);

class HttpsClient {
 public:
  // HttpClient when the proxy's scheme is not one libcurl speaks or libcurl fails to start.
  static Result<HttpsClient, UpdaterError> make(HttpClientOptions options);

  // Sends GET to the URL with the headers and the client's User-Agent. User information in
  // the URL leaves it and becomes Basic authorization. A failure is InvalidHeaderName or
  // InvalidHeaderValue (nothing sent) or HttpClient with libcurl's reason (no connection, TLS,
  // time limit, a body that breaks off, a refused redirect).
  Result<HttpEnd, UpdaterError> get(const Url& url, const HeaderMap& headers,
                                    const HttpHandlers& handlers);

 private:
  explicit HttpsClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_HTTP_H_
