// Asking the release endpoints for the newest release.
#include "updater/release/check.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cstdio>
#include <utility>

#include "updater/config/text.h"
#include "updater/release/download.h"
#include "updater/release/http.h"
#include "updater/release/manifest.h"
#include "util/logging.h"

namespace vorpane::updater {

namespace {

// Percent-encodes control characters, bytes outside ASCII and the extra characters given.
std::string encode_value(std::string_view text, std::string_view also) {
  std::string out;
  for (const char ch : text) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then print
    // more than two hex digits. With "+" among the extra characters, "1.2.0+5" becomes
    // "1.2.0%2B5".
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F || also.find(ch) != std::string_view::npos) {
      std::array<char, 4> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "%%%02X", b);
      out += escaped.data();
    } else {
      out += ch;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that contains the placeholder itself
  // is not expanded again and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The release as the log shows it.
std::string describe(const RemoteRelease& release) {
  std::string platforms;
  if (const auto* table = std::get_if<PlatformTable>(&release.data)) {
    for (const auto& [key, entry] : *table) platforms += (platforms.empty() ? "" : ", ") + key;
  } else {
    platforms = "any";
  }
  std::string date = "none";
  if (release.pub_date) date = rfc3339_format(*release.pub_date).value_or("unwritable");
  return "{ version: " + release.version.to_string() + ", pub_date: " + date +
         ", notes: " + (release.notes ? "yes" : "none") + ", platforms: [" + platforms +
         "], mw: " + (release.mw ? "yes" : "none") + " }";
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The most of a server's text that one log line shows.
constexpr size_t kLogExcerptBytes = 1024;

// The fraction of a second is dropped: the default limit of 120'000 ms reads "120 seconds".
UpdaterError check_took_too_long(const TransferLimits& limits) {
  return UpdaterError::HttpClient{
      "the update check was stopped after " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.check).count()) +
      " seconds: the update servers did not answer in time"};
}

}  // namespace

Result<Url, UpdaterError> endpoint_request_url(const Url& endpoint, const Updater& updater,
                                               InstallerKind kind) {
  // The "+" of build metadata is escaped because a form-encoded query reads a bare one as a space.
  const std::string version = encode_value(updater.current_version.to_string(), "+");
  const std::string target = updater.target.value_or(kPlatformTarget);
  const std::string bundle = installer_kind_name(kind);
  // The table holds only views, so the strings above must stay alive until both loops are done.
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version},
      {"target", target},
      {"arch", updater.arch},
      {"bundle_type", bundle},
  };
  // The URL's text may hold the braces percent-encoded or literal, so each name is replaced in
  // both spellings: "%7B%7Barch%7D%7D" and "{{arch}}" both become "x86_64" on such a machine.
  std::string text = endpoint.href();
  for (const auto& [name, value] : values)
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values)
    replace_all(text, "{{" + std::string(name) + "}}", value);
  auto url = url_parse(text);
  if (!url) return UpdaterError(UpdaterError::UrlParse{error_message(url.error())});

  const QueryPairs pairs = form_urlencoded_parse(url->query.value_or(""));
  // Looked up after the placeholders are filled and without regard to case, so an endpoint with
  // "?Channel=beta" keeps its own choice.
  const bool named = std::any_of(pairs.begin(), pairs.end(),
                                 [](const auto& p) { return ascii_iequals(p.first, "channel"); });
  if (named) return std::move(url).value();
  Url with_channel = std::move(url).value();
  const std::string pair = "channel=" + encode_value(updater.config.channel, "");
  // A query "a=1" becomes "a=1&channel=beta" for the channel "beta"; without a query the pair
  // stands alone.
  with_channel.query = with_channel.query ? *with_channel.query + "&" + pair : pair;
  // Parsed again so that the caller gets a Url that url_parse has accepted, not one edited by
  // hand.
  auto reparsed = url_parse(with_channel.href());
  if (!reparsed) return UpdaterError(UpdaterError::UrlParse{error_message(reparsed.error())});
  return std::move(reparsed).value();
}

Result<std::optional<Update>, UpdaterError> updater_check(const Updater& updater) {
  using Found = Result<std::optional<Update>, UpdaterError>;
  // Null when no such logger is registered, hence the test before each use.
  const auto log = spdlog::get(shell::kUpdaterLogger);
  HeaderMap headers = updater.headers;
  // An Accept header set by the caller wins over this default.
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");
  if (auto bad = check_headers(headers); !bad.ok()) return std::move(bad).error();
  const std::string target = updater.target.value_or(kPlatformTarget);
  const InstallerKind kind = running_installer_kind();

  // One deadline covers all endpoints, but only when no timeout is configured. If the first
  // endpoint uses 100 of the 120 seconds, the second gets 20; a configured timeout is instead
  // given to each request in full.
  const auto deadline = std::chrono::steady_clock::now() + updater.limits.check;
  std::optional<UpdaterError> last_error;
  std::optional<shell::Json> manifest;
  std::optional<RemoteRelease> release;
  for (const Url& endpoint : updater.endpoints) {
    auto url = endpoint_request_url(endpoint, updater, kind);
    // An endpoint that gives no valid URL ends the whole check, unlike one that cannot be reached.
    if (!url) return std::move(url).error();
    if (log) log->debug("checking for updates {}", url_for_log(*url));

    std::optional<std::chrono::milliseconds> timeout = updater.timeout;
    if (!timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return check_took_too_long(updater.limits);
      timeout = left;
    }
    auto client =
        HttpsClient::make(request_options(updater.config, timeout, updater.limits, updater.proxy));
    if (!client) return std::move(client).error();
    // Stays 0 until a response head arrives; the error handling below uses that to tell "no
    // answer" from "answer broke off".
    long status = 0;
    std::string body;
    bool too_large = false;
    // Returning false stops the transfer. The code below counts on get not reporting an error when
    // the head is declined for its status: a 404 or 204 would otherwise be taken for a broken
    // body.
    const HttpHandlers handlers{[&](const HttpResponseHead& head) {
                                  status = head.status;
                                  // Only a success other than 204 has a body worth reading.
                                  if (!is_success(status) || status == 204) return false;
                                  const std::string* length = head.header("Content-Length");
                                  // A missing or unreadable length lets the body start; the chunk
                                  // handler then enforces the limit on what really arrives.
                                  const auto announced =
                                      length ? parse_content_length(*length) : std::nullopt;
                                  too_large = announced && *announced > kMaxManifestBytes;
                                  return !too_large;
                                },
                                [&](std::string_view chunk) {
                                  // The subtraction cannot wrap, since a chunk is added only when
                                  // it fits and body never exceeds the limit. With 4,194,000 bytes
                                  // held of 4,194,304, a chunk of 304 fits and one of 305 is
                                  // refused.
                                  too_large = chunk.size() > kMaxManifestBytes - body.size();
                                  if (too_large) return false;
                                  body += chunk;
                                  return true;
                                },
                                nullptr};
    auto end = client->get(*url, headers, handlers);
    // Tested before the transfer's own result, so that the size is named as the cause. It ends the
    // check without asking the remaining endpoints.
    if (too_large) {
      return UpdaterError(UpdaterError::HttpClient{
          "the answer of " + url_for_log(*url) + " is larger than " +
          std::to_string(kMaxManifestBytes >> 20) + " MiB, more than a release manifest can be; " +
          "it was not read"});
    }
    if (!end) {
      if (status == 0) {
        // No response came: the next endpoint may answer.
        if (log) {
          log->error("failed to check for updates: {}",
                     shell::log_safe_text(error_message(end.error()), kLogExcerptBytes));
        }
        // Kept in case no later endpoint does better; a manifest that reads clears it.
        last_error = std::move(end).error();
        continue;
      }
      // Other kinds of error are passed on unchanged; only HttpClient errors get the decoding
      // prefix.
      if (!std::holds_alternative<UpdaterError::HttpClient>(end.error().value)) {
        return std::move(end).error();
      }
      // The body broke off after a successful status.
      return UpdaterError(
          UpdaterError::HttpClient{"error decoding response body: " + error_message(end.error())});
    }
    if (!is_success(status)) {
      if (log) log->error("update endpoint did not respond with a successful status code");
      // last_error is left as it was: if every endpoint answers like this the check ends in
      // ReleaseNotFound, but after an earlier unreachable endpoint that endpoint's error is
      // returned.
      continue;
    }
    if (status == 204) {
      if (log) log->debug("update endpoint returned 204 No Content");
      // A 204 is a final answer: later endpoints are not asked, and an error from an earlier one
      // is dropped.
      return Found(std::nullopt);
    }
    // Starts as discarded so that a body nested too deeply, which is never parsed, fails the same
    // way as invalid JSON. The false argument makes parse return a discarded value instead of
    // throwing.
    shell::Json value = shell::Json::value_t::discarded;
    if (!shell::json_too_deep(body)) value = shell::Json::parse(body, nullptr, false);
    if (value.is_discarded()) {
      return UpdaterError(UpdaterError::HttpClient{"error decoding response body: the answer of " +
                                                   url_for_log(*url) + " is not JSON"});
    }
    if (log)
      log->debug("update response: {}", shell::log_safe_text(value.dump(), kLogExcerptBytes));
    manifest = std::move(value);
    auto read = remote_release_read(*manifest);
    // JSON that is not a readable manifest only moves on to the next endpoint, while a body that
    // is not JSON has already ended the check above.
    if (!read) {
      if (log) {
        log->error("failed to deserialize update response: {}",
                   shell::log_safe_text(error_message(read.error()), kLogExcerptBytes));
      }
      last_error = std::move(read).error();
      continue;
    }
    if (log) log->debug("parsed release response {}", describe(*read));
    last_error.reset();
    release = std::move(read).value();
    break;
  }
  // Reached by the break or when the endpoints run out. A stored release implies that last_error
  // was cleared and that manifest holds the JSON it was read from, so both can be dereferenced
  // below.
  if (last_error) return std::move(*last_error);
  if (!release) return UpdaterError(UpdaterError::ReleaseNotFound{});
  return evaluate_release(updater, *release, *manifest, target);
}

}  // namespace vorpane::updater
