// URLs as browsers read them (the WHATWG URL Standard), for the updater's endpoints and download
// addresses: absolute URLs only (there is no base to resolve against), the special schemes
// (ftp, file, http, https, ws, wss) and opaque paths, hosts that are ASCII domains, IPv4 in its
// number forms or IPv6. A host that is not ASCII (also when percent-encoded, or written in its
// "xn--" form) is refused rather than converted.
#ifndef VORPANE_UPDATER_CONFIG_URL_H_
#define VORPANE_UPDATER_CONFIG_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/platform/errors.h"

namespace vorpane::updater {

using platform::Failure;
using platform::Result;

struct Url {
  std::string scheme;               // lower case, without ":"
  std::string username;             // percent-encoded
  std::string password;             // percent-encoded
  std::optional<std::string> host;  // serialised: a domain, dotted IPv4, "[IPv6]" or an opaque host
  std::optional<uint16_t> port;     // absent for none and for the scheme's default port
  bool has_opaque_path = false;
  std::string opaque_path;              // when has_opaque_path
  std::vector<std::string> path;        // the segments otherwise, percent-encoded
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The whole URL in its serialised form.
  std::string href() const;
  // The path as it is serialised: the opaque path, or "/" before each segment.
  std::string pathname() const;
  bool special() const;
};

// Parses an absolute URL. The failure's message says what is wrong ("relative URL without a
// base", "invalid port number", ...).
Result<Url, Failure> url_parse(std::string_view input);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded form of name-value pairs ("a=b&c=d", blanks as "+").
std::string form_urlencoded_serialize(const QueryPairs& pairs);
// The pairs of such a text ("+" as a blank, percent escapes decoded, invalid UTF-8 replaced).
QueryPairs form_urlencoded_parse(std::string_view text);
// Appends the pairs to the URL's query, after an "&" when it already holds something.
void url_append_query_pairs(Url& url, const QueryPairs& pairs);
// The bytes of a percent-encoded text ("%41" becomes "A"; a "%" without two hex digits stays).
std::string url_percent_decode(std::string_view text);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_URL_H_
