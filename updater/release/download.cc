// Downloading and verifying the installer.
#include "updater/release/download.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "updater/release/http.h"
#include "updater/release/installer_file.h"
#include "updater/release/signature.h"
#include "util/logging.h"

namespace vorpane::updater {

namespace {

// One row of the table that status_text searches; text points to a string literal, so nothing is
// owned.
struct Phrase {
  long status;
  const char* text;
};

// The reason phrases of the HTTP semantics standard.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// A limit of 0 means no limit, and a size equal to the limit is still accepted.
bool over_limit(uint64_t size, uint64_t limit) { return limit != 0 && size > limit; }

}  // namespace

// Gives no value instead of a guess, and callers then treat the length as not announced. One
// leading plus is allowed: "+42" is 42, while "+", "++4" and "12, 12" give nothing.
std::optional<uint64_t> parse_content_length(std::string_view value) {
  if (!std::all_of(value.begin(), value.end(),
                   [](char c) { return c == '\t' || (c > 0x20 && c < 0x7F); })) {
    return std::nullopt;
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161, a digit 5 gives
    // exactly UINT64_MAX and passes; a digit 6 lowers the quotient to 1844674407370955160 and is
    // refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string status_text(long status) {
  for (const Phrase& p : kPhrases) {
    if (p.status == status) return std::to_string(status) + " " + p.text;
  }
  return std::to_string(status) + " <unknown status code>";
}

std::chrono::milliseconds download_time_bound(const Update& update,
                                              std::optional<uint64_t> announced) {
  // An explicit timeout replaces the computed bound, whatever length was announced.
  if (update.timeout) return *update.timeout;
  const TransferLimits& limits = update.limits;
  if (!announced) return limits.download_unannounced;
  // At least 1, so that a configured speed of 0 does not divide by zero.
  const uint64_t speed = std::max<uint64_t>(1, limits.download_floor_speed);
  // Rounded up without adding to the length, which could overflow. At 16,384 bytes a second,
  // 40,000 bytes need 3 seconds, and the default margin makes that 123.
  const uint64_t seconds = *announced / speed + (*announced % speed != 0 ? 1 : 0);
  // Beyond this the bound would overflow; such a download is no longer bounded in practice.
  constexpr uint64_t kLongest = uint64_t{1} << 40;
  return limits.download_margin + std::chrono::seconds(std::min(seconds, kLongest));
}

std::string duration_text(std::chrono::milliseconds duration) {
  const int64_t ms = duration.count();
  if (ms < 120'000) {
    // Below two minutes a fraction is shown: 1500 ms is "1.5 seconds", 2000 ms is "2 seconds".
    if (ms % 1000 != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f seconds", static_cast<double>(ms) / 1000.0);
      return text;
    }
    return ms == 1000 ? "1 second" : std::to_string(ms / 1000) + " seconds";
  }
  // Whole seconds beyond the minutes, as elapsed (250.7 seconds is 4 minutes 11 seconds).
  const int64_t seconds = (ms + 500) / 1000;
  const int64_t rest = seconds % 60;
  // The plural is always right, as at least 120 seconds get here.
  std::string text = std::to_string(seconds / 60) + " minutes";
  if (rest != 0) text += " " + std::to_string(rest) + (rest == 1 ? " second" : " seconds");
  return text;
}

Result<InstallerFile, UpdaterError> download_artifact(const Update& update,
                                                      const ChunkCallback& on_chunk,
                                                      const FinishCallback& on_finish,
                                                      const InstallerPlace& place) {
  const ConfigWire& config = update.config;
  if (update.download_url.scheme != "https" && !config.dangerous_insecure_transport_protocol) {
    if (auto log = spdlog::get(shell::kUpdaterLogger)) {
      log->warn("the update download URL {} does not use the `https` protocol",
                url_for_log(update.download_url));
    }
  }
  HeaderMap headers = update.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");
  if (auto bad = check_headers(headers); !bad.ok()) return std::move(bad).error();
  auto client =
      HttpsClient::make(request_options(config, update.timeout, update.limits, update.proxy));
  if (!client) return std::move(client).error();

  // Created only once the headers and the client are accepted, so a failure there leaves no file
  // behind.
  auto created = InstallerFile::create(place.folder.empty() ? installer_folder() : place.folder,
                                       update.app_id, place.extension);
  if (!created) return std::move(created).error();
  InstallerFile file = std::move(created).value();
  const uint64_t limit = config.max_artifact_size;
  // The handlers can only say stop, so each stores its reason here before returning false.
  std::optional<UpdaterError> refused;
  std::optional<uint64_t> announced;
  uint64_t total = 0;
  // The whole download is bounded in time from its first request on, every answer of the
  // exchange included (redirects, and their bodies however slowly they come): by the update's
  // timeout, else by the margin until the final answer's head, then by the margin plus what its
  // announced length may take.
  const auto started = std::chrono::steady_clock::now();
  // Provisional until the final head arrives. The start time does not move, so with a bound of 123
  // seconds and 30 already spent before the head, 93 remain.
  std::optional<std::chrono::milliseconds> bound =
      update.timeout ? *update.timeout : update.limits.download_margin;
  const auto overdue = [&] {
    return bound && std::chrono::steady_clock::now() >= started + *bound;
  };
  // The body goes to the file as it arrives: memory does not grow with the installer, nor with
  // the length the server announces.
  const HttpHandlers handlers{
      [&](const HttpResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
          refused = UpdaterError::Network{"Download request failed with status: " +
                                          status_text(head.status)};
          return false;
        }
        if (const std::string* length = head.header("Content-Length")) {
          announced = parse_content_length(*length);
        }
        // An announced length over the limit is refused before any of the body is written.
        if (announced && over_limit(*announced, limit)) {
          refused = UpdaterError::ArtifactTooLarge{*announced, limit};
          return false;
        }
        bound = download_time_bound(update, announced);
        return true;
      },
      [&](std::string_view chunk) {
        // Counts what really arrives, since the length may be missing or wrong. The test comes
        // before the append, so the file never holds more than the limit.
        total += chunk.size();
        if (over_limit(total, limit)) {
          refused = UpdaterError::ArtifactTooLarge{total, limit};
          return false;
        }
        // Receives the size of this chunk, not the running total, and is called before the write,
        // so a chunk whose write then fails has already been reported.
        if (on_chunk) on_chunk(chunk.size(), announced);
        if (auto appended = file.append(chunk); !appended.ok()) {
          refused = std::move(appended).error();
          return false;
        }
        return true;
      },
      [&] {
        // overdue is true only when bound is set, which makes the dereference below valid.
        if (!overdue()) return true;
        refused = UpdaterError::DownloadTookTooLong{duration_text(*bound)};
        return false;
      }};
  auto end = client->get(update.download_url, headers, handlers);
  // Comes first because the handler's reason is more exact than the client's report of a stopped
  // transfer.
  if (refused) return std::move(*refused);
  // The client's own time limit (the update's timeout) may have ended it first.
  if (!end && overdue())
    return UpdaterError(UpdaterError::DownloadTookTooLong{duration_text(*bound)});
  if (!end) return std::move(end).error();
  // Flushed before bytes() is read, so that the signature is checked over everything appended.
  if (auto failed = file.flush(); !failed.ok()) return std::move(failed).error();
  // Marks the end of the transfer, not a good installer: the signature check follows and may still
  // fail.
  if (on_finish) on_finish();
  // The file is handed out only past this check; on failure the local InstallerFile is destroyed
  // on return, and the caller gets just the error.
  if (auto e = verify_artifact_signature(update, file.bytes()); !e.ok())
    return std::move(e).error();
  return file;
}

}  // namespace vorpane::updater
