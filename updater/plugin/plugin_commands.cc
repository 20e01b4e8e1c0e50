// The update plugin's commands: check, download, install and download_and_install.
#include "updater/plugin/plugin_commands.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "lib/channel.h"
#include "lib/resources.h"
#include "updater/config/rfc3339.h"
#include "updater/install/launch.h"
#include "updater/install/package_install.h"
#include "updater/release/check.h"
#include "updater/release/download.h"
#include "updater/release/http.h"
#include "updater/release/signature.h"

namespace vorpane::updater {

namespace {

using shell::Args;
using shell::Json;
using shell::Reply;

// The longest request time limit kept as given; a longer one would overflow the client's
// deadline arithmetic, and a century is no limit in practice.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24 * 365 * 100);

Reply failure(const UpdaterError& e) { return Reply::error(error_message(e)); }

// An optional argument: absent and null both count as not given.
const Json* given(const Args& args, std::string_view key) {
  // Folding null into absent here lets the optional readers below test one pointer instead of two
  // cases.
  const Json* v = args.optional_value(key);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// A required unsigned number no greater than max; `expected` names its type in a refusal.
uint64_t read_unsigned(const Args& args, std::string_view key, uint64_t max, const char* expected) {
  const Json& v = args.value(key);
  // is_number_integer holds for signed and unsigned numbers alike, so this picks out the signed
  // ones: -1 is an invalid value, while 1.5 or "7" falls to the next test as an invalid type. The
  // code after each args.fail relies on that call not returning.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    args.fail(key, "invalid value: " + shell::describe_json_value(v) + ", expected " + expected);
  }
  if (!v.is_number_unsigned()) {
    args.fail(key, "invalid type: " + shell::describe_json_value(v) + ", expected " + expected);
  }
  const uint64_t n = v.get<uint64_t>();
  // With the u32 limit, 4294967295 passes and 4294967296 is refused.
  if (n > max) {
    args.fail(key, "invalid value: " + shell::describe_json_value(v) + ", expected " + expected);
  }
  return n;
}

uint32_t read_resource_id(const Args& args, std::string_view key) {
  // The cast loses nothing, since read_unsigned has already refused anything above UINT32_MAX.
  return static_cast<uint32_t>(read_unsigned(args, key, UINT32_MAX, "u32"));
}

std::optional<std::chrono::milliseconds> read_timeout(const Args& args) {
  if (given(args, "timeout") == nullptr) return std::nullopt;
  const uint64_t ms = read_unsigned(args, "timeout", UINT64_MAX, "u64");
  // The limit is applied while the number is still unsigned. Converted first, a value such as
  // UINT64_MAX would not fit the signed count of milliseconds; this way it becomes
  // kLongestTimeout, 3,153,600,000,000 ms.
  return std::chrono::milliseconds(std::min(ms, static_cast<uint64_t>(kLongestTimeout.count())));
}

std::optional<bool> read_flag(const Args& args, std::string_view key) {
  // An absent flag stays distinct from false, so the install commands can leave the Update's own
  // relaunch setting alone unless the page gave one.
  if (given(args, key) == nullptr) return std::nullopt;
  return args.boolean(key);
}

std::optional<std::string> read_text(const Args& args, std::string_view key) {
  if (given(args, key) == nullptr) return std::nullopt;
  return args.text(key);
}

// `headers`: a list of [name, value] pairs of strings, in order; not yet checked as headers.
std::optional<HeaderMap> read_header_pairs(const Args& args) {
  constexpr std::string_view kKey = "headers";
  const Json* v = given(args, kKey);
  // An absent list and an empty one differ: [] gives an empty map that is present, which makes a
  // download drop the Update's own headers, while none leaves them as they are.
  if (v == nullptr) return std::nullopt;
  if (!v->is_array()) {
    args.fail(kKey, "invalid type: " + shell::describe_json_value(*v) + ", expected a sequence");
  }
  HeaderMap pairs;
  for (const Json& pair : *v) {
    if (!pair.is_array()) {
      args.fail(kKey, "invalid type: " + shell::describe_json_value(pair) +
                          ", expected a tuple of size 2");
    }
    // The length is settled before the elements are read, so pair[0] and pair[1] below exist.
    if (pair.size() != 2) {
      args.fail(kKey,
                "invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
    }
    for (const Json& part : pair) {
      if (!part.is_string()) {
        args.fail(kKey,
                  "invalid type: " + shell::describe_json_value(part) + ", expected a string");
      }
    }
    // Pairs are appended, not looked up by name, so a repeated name stays in the list as often as
    // it was given.
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return pairs;
}

// The request options a download takes for itself.
struct DownloadOptions {
  std::optional<HeaderMap> headers;
  std::optional<std::chrono::milliseconds> timeout;
};

DownloadOptions read_download_options(const Args& args) {
  DownloadOptions o;
  // Headers are read before the timeout, so when both are malformed the refusal names the headers.
  o.headers = read_header_pairs(args);
  o.timeout = read_timeout(args);
  return o;
}

// Applies the options to a copy of an Update: the headers replace its own as a whole (a repeated
// name keeps every value). InvalidHeaderName or InvalidHeaderValue for a pair that cannot be
// sent.
Result<Done, UpdaterError> apply_download_options(Update& update, const DownloadOptions& o) {
  if (o.headers) {
    // The whole list is checked before the assignment, so one bad pair leaves the Update's headers
    // unchanged.
    if (auto bad = check_headers(*o.headers); !bad.ok()) return std::move(bad).error();
    update.headers = *o.headers;
  }
  if (o.timeout) update.timeout = *o.timeout;
  return Done{};
}

Json download_event(const char* kind, std::optional<Json> data) {
  Json event = Json::object();
  event["event"] = kind;
  // Without data the key is left out rather than set to null: Finished is sent as {"event":
  // "Finished"}.
  if (data) event["data"] = std::move(*data);
  return event;
}

// Downloads and verifies the installer while the channel receives Started (with the announced
// length) just before the first chunk's Progress, a Progress for each accepted chunk, and
// Finished once the body is complete, before the signature check.
Result<InstallerFile, UpdaterError> download_on_channel(const Update& update,
                                                        const shell::Channel& channel,
                                                        const InstallEnvironment& environment) {
  // The flag lives outside the callback, which captures it by reference, so it holds from chunk to
  // chunk. Chunks of 1000 and 500 bytes with an announced total of 1500 give Started (1500),
  // Progress (1000), Progress (500) and Finished. As Started is sent from the chunk callback, a
  // download that fails before its first chunk sends none.
  bool started = false;
  return download_artifact(
      update,
      [&](size_t length, std::optional<uint64_t> total) {
        if (!started) {
          started = true;
          Json data = Json::object();
          // A server that announces no length gives null here, so the page must be able to show
          // progress without a total.
          data["contentLength"] = total ? Json(*total) : Json(nullptr);
          channel.send(download_event("Started", std::move(data)));
        }
        Json data = Json::object();
        // This is the size of this chunk alone; the page adds the chunks up itself to get the
        // bytes so far.
        data["chunkLength"] = length;
        channel.send(download_event("Progress", std::move(data)));
      },
      [&] { channel.send(download_event("Finished", std::nullopt)); },
      InstallerPlace{environment.folder, installer_extension(environment.kind)});
}

shell::ResourceTable& caller_table(const PluginSurroundings& s, const shell::CallContext& c) {
  // The table is chosen by the window that made the call, so the ids a command takes and hands out
  // belong to that window's table.
  return s.resources->table(c.window.value_or(""));
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json sidecar_summary_json(const SidecarSummary& s) {
  Json o = Json::object();
  o["verified"] = s.verified;
  o["channel"] = s.channel;
  o["sequence"] = s.sequence;
  o["critical"] = s.critical;
  // Optional members are written as null instead of being left out, so the page finds the same
  // keys in each summary.
  o["rolloutPercent"] = s.rollout_percent ? Json(*s.rollout_percent) : Json(nullptr);
  o["bucket"] = s.bucket ? Json(*s.bucket) : Json(nullptr);
  o["keyId"] = s.key_id;
  o["expires"] = optional_text(s.expires);
  o["minimumVersion"] = optional_text(s.minimum_version);
  return o;
}

Reply check(const UpdaterPlugin& plugin, const PluginSurroundings& s,
            const shell::CallContext& context, const Args& args) {
  // The arguments are all read before the builder is made, so a malformed one is refused before
  // any request goes out.
  const std::optional<HeaderMap> headers = read_header_pairs(args);
  const std::optional<std::chrono::milliseconds> timeout = read_timeout(args);
  const std::optional<std::string> proxy = read_text(args, "proxy");
  const std::optional<std::string> target = read_text(args, "target");

  UpdaterBuilder builder = updater_builder_for_check(plugin);
  // Unlike a download's headers, which replace the Update's as a whole, these are put one by one
  // into the builder that already holds the default headers. value_or returns a temporary, which
  // the loop keeps alive until it ends.
  for (const auto& [name, value] : headers.value_or(HeaderMap{})) {
    // Each pair is checked before it is taken; the name first.
    if (auto bad = check_headers({{name, value}}); !bad.ok()) {
      return failure(UpdaterError::HttpRequest{error_message(bad.error())});
    }
    replace_header(builder.headers, name, value);
  }
  if (timeout) builder.timeout = *timeout;
  if (proxy) {
    auto url = url_parse(*proxy);
    if (!url) return failure(UpdaterError::UrlParse{error_message(url.error())});
    builder.proxy = std::move(url).value();
  }
  // This comes after the builder took over the state's target, so a target named by the page wins
  // for this check only.
  if (target) builder.target = *target;

  auto updater = updater_builder_build(std::move(builder), plugin.app());
  if (!updater) return failure(updater.error());
  auto found = updater_check(*updater);
  if (!found) return failure(found.error());
  // When nothing is offered the page gets null and no resource is added to its table.
  if (!*found) return Reply::value(nullptr);
  std::optional<std::string> date;
  if ((*found)->date) {
    // The date is formatted before the Update is added to the table, so a date that cannot be
    // written fails the check without leaving behind an entry whose id the page never learns.
    date = rfc3339_format(*(*found)->date);
    if (!date) return failure(UpdaterError::DateFormat{});
  }
  // The Update is moved out of the result here, so `found` must not be read below. The table and
  // this call share the object, and being const it cannot be changed by later commands, which work
  // on copies.
  auto kept = std::make_shared<const Update>(std::move(**found));
  const std::optional<uint32_t> rid = caller_table(s, context).add(kept);
  if (!rid) return failure(UpdaterError::Framework{shell::kResourceTableFull});
  // The metadata is built from the kept object, and the rid in it is what the page passes back to
  // download or install.
  return Reply::value(update_metadata(*rid, *kept, date));
}

Reply download(const PluginSurroundings& s, const shell::CallContext& context, const Args& args) {
  const uint32_t rid = read_resource_id(args, "rid");
  const shell::Channel channel = shell::read_channel(args, "onEvent", s.send);
  const DownloadOptions options = read_download_options(args);

  // One table serves both steps: the Update is looked up in it, and the downloaded installer is
  // added to it under an id of its own.
  shell::ResourceTable& table = caller_table(s, context);
  const std::shared_ptr<const Update> update = table.get<Update>(rid);
  if (!update) return failure(UpdaterError::Framework{shell::invalid_resource_text(rid)});
  // The options go onto a copy because the kept Update is shared and const. They hold for this
  // download alone; a second one with the same rid starts again from the headers and timeout the
  // check left.
  Update copy = *update;
  if (auto bad = apply_download_options(copy, options); !bad.ok()) return failure(bad.error());
  auto bytes = download_on_channel(copy, channel, *s.install);
  if (!bytes) return failure(bytes.error());
  // The installer is held through a shared pointer, so an install that has looked it up keeps it
  // alive for as long as it runs.
  const std::optional<uint32_t> id = table.add(std::make_shared<const DownloadedBytes>(
      DownloadedBytes{std::make_shared<InstallerFile>(std::move(bytes).value())}));
  // A full table shows only here, after the whole download, and the page then gets the error
  // instead of an id.
  if (!id) return failure(UpdaterError::Framework{shell::kResourceTableFull});
  return Reply::value(*id);
}

// What a finished install answers: nothing reaches the page, since the process has ended; only
// a test's exit returns, and the call then answers null.
Reply installed(const Result<Done, UpdaterError>& done) {
  return done.ok() ? Reply::value(nullptr) : failure(done.error());
}

Reply download_and_install(const PluginSurroundings& s, const shell::CallContext& context,
                           const Args& args) {
  const uint32_t rid = read_resource_id(args, "rid");
  const shell::Channel channel = shell::read_channel(args, "onEvent", s.send);
  const DownloadOptions options = read_download_options(args);
  const std::optional<bool> restart = read_flag(args, "restartAfterInstall");

  const std::shared_ptr<const Update> update = caller_table(s, context).get<Update>(rid);
  if (!update) return failure(UpdaterError::Framework{shell::invalid_resource_text(rid)});
  // Tested before the download, so a build from source fetches nothing it could not install; an
  // unknown rid is still reported first.
  if (s.install->kind == InstallerKind::kUnknown) return Reply::error(kSourceBuildText);
  Update copy = *update;
  if (auto bad = apply_download_options(copy, options); !bad.ok()) return failure(bad.error());
  // Set on the copy, so the choice to restart applies to this install and the kept Update retains
  // its own.
  if (restart) copy.relaunch = *restart;
  auto bytes = download_on_channel(copy, channel, *s.install);
  if (!bytes) return failure(bytes.error());
  // The installer stays in this local variable and never enters the resource table, so the page
  // gets no id for it. The download has already verified it against this same copy, so the
  // signature is not checked again here.
  return installed(install_update(copy, *bytes, *s.install));
}

Reply install(const PluginSurroundings& s, const shell::CallContext& context, const Args& args) {
  const uint32_t update_rid = read_resource_id(args, "updateRid");
  const uint32_t bytes_rid = read_resource_id(args, "bytesRid");
  const std::optional<bool> restart = read_flag(args, "restartAfterInstall");

  const shell::ResourceTable& table = caller_table(s, context);
  const std::shared_ptr<const Update> update = table.get<Update>(update_rid);
  if (!update) return failure(UpdaterError::Framework{shell::invalid_resource_text(update_rid)});
  const std::shared_ptr<const DownloadedBytes> bytes = table.get<DownloadedBytes>(bytes_rid);
  if (!bytes) return failure(UpdaterError::Framework{shell::invalid_resource_text(bytes_rid)});
  // Both ids are resolved first, so a wrong id gets its own error even in a build from source.
  if (s.install->kind == InstallerKind::kUnknown) return Reply::error(kSourceBuildText);
  // A copy is made only when the page gave a restart choice. It is declared outside the branch
  // because `chosen` may refer to it until the install is over.
  std::optional<Update> copy;
  if (restart) {
    copy = *update;
    copy->relaunch = *restart;
  }
  // Both arms are lvalues, so this binds to one of the existing objects and copies nothing.
  const Update& chosen = copy ? *copy : *update;
  // The page passes the two ids separately and may pair an installer with a different Update than
  // the one it was downloaded for. The signature is therefore checked again, against the Update
  // that is about to be installed.
  if (auto bad = verify_artifact_signature(chosen, bytes->bytes()); !bad.ok())
    return failure(bad.error());
  // The file is reached through a pointer, so install_update can take it as mutable although the
  // resource holding it is const.
  return installed(install_update(chosen, *bytes->file, *s.install));
}

}  // namespace

// The date arrives already formatted because formatting can fail, and the caller must be able to
// report that before it hands out a rid.
Json update_metadata(uint32_t rid, const Update& update, const std::optional<std::string>& date) {
  Json o = Json::object();
  o["rid"] = rid;
  o["currentVersion"] = update.current_version;
  o["version"] = update.version;
  o["date"] = optional_text(date);
  o["body"] = optional_text(update.body);
  o["rawJson"] = update.raw_json;
  o["storeUrl"] = update.store_url ? Json(update.store_url->href()) : Json(nullptr);
  // A null `mw` tells the page that the Update carries no sidecar summary; otherwise its
  // `verified` member has to be read too, since being present does not mean being verified.
  o["mw"] = update.sidecar ? sidecar_summary_json(*update.sidecar) : Json(nullptr);
  return o;
}

void add_plugin_commands(shell::CommandTable& table, const UpdaterPlugin& plugin,
                         PluginSurroundings surroundings) {
  using shell::CommandKind;
  // The handlers share one const copy of the surroundings and own it jointly, so it lives as long
  // as any of them. What its pointers lead to is not owned and must outlive the table.
  auto s = std::make_shared<const PluginSurroundings>(std::move(surroundings));
  table.add(
      {"check", CommandKind::kAsync, [&plugin, s](const shell::CallContext& c, const Args& a) {
         return check(plugin, *s, c, a);
       }});
  table.add({"download", CommandKind::kAsync,
             [s](const shell::CallContext& c, const Args& a) { return download(*s, c, a); }});
  table.add({"install", CommandKind::kAsync,
             [s](const shell::CallContext& c, const Args& a) { return install(*s, c, a); }});
  table.add(
      {"download_and_install", CommandKind::kAsync,
       [s](const shell::CallContext& c, const Args& a) { return download_and_install(*s, c, a); }});
}

}  // namespace vorpane::updater
