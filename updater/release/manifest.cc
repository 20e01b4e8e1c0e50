// Reading a release manifest.
#include "updater/release/manifest.h"

#include <algorithm>

#include "util/record_reader.h"

namespace vorpane::updater {

namespace {

using shell::FieldSpec;
using shell::Json;
using shell::ReadError;

// Turns a manifest's JSON into a RemoteRelease and looks up a platform's entry in it. The helpers
// report bad input by throwing ReadError, which remote_release_read turns into UpdaterError::Json,
// so one bad field or platform entry fails the whole manifest. read_release first collects the
// fields and only then chooses between the table and the flat form, so their order in the JSON
// does not matter. release_platform hides that choice from callers.
Url read_url(const std::string& text) {
  auto url = url_parse(text);
  if (!url) throw ReadError(error_message(url.error()));
  return std::move(url).value();
}

ReleaseManifestPlatform read_platform(const Json& v) {
  ReleaseManifestPlatform p;
  const FieldSpec fields[] = {
      {"url", true,
       [&](const Json& x) {
         p.raw_url = shell::read_string(x);
         p.url = read_url(p.raw_url);
       }},
      {"signature", true, [&](const Json& x) { p.signature = shell::read_string(x); }},
      {"storeUrl", false,
       [&](const Json& x) {
         const auto text = shell::read_optional_string(x);
         // The store URL may be left out or null, but one that is given and does not parse fails
         // the entry.
         p.store_url = text ? std::optional<Url>(read_url(*text)) : std::nullopt;
       },
       "store_url"},
  };
  shell::read_record(v, "ReleaseManifestPlatform", fields);
  return p;
}

Semver read_version(const Json& v) {
  const std::string text = shell::read_string(v);
  // Skips every leading "v", so "v1.2.3" and "vv1.2.3" both give "1.2.3". For "vvv" nothing is
  // found, and min turns npos into 3: substr then yields an empty text instead of throwing.
  const size_t skip = std::min(text.find_first_not_of('v'), text.size());
  auto version = semver_parse(std::string_view(text).substr(skip));
  if (!version) throw ReadError(error_message(version.error()));
  return std::move(version).value();
}

RemoteRelease read_release(const Json& v) {
  RemoteRelease r;
  std::optional<std::string> pub_date, url, signature, store_url;
  std::optional<PlatformTable> platforms;
  const FieldSpec fields[] = {
      {"version", true, [&](const Json& x) { r.version = read_version(x); }, "name"},
      {"notes", false, [&](const Json& x) { r.notes = shell::read_optional_string(x); }},
      {"pub_date", false, [&](const Json& x) { pub_date = shell::read_optional_string(x); }},
      {"platforms", false,
       [&](const Json& x) {
         if (x.is_null()) {
           // null counts as no table, so the flat fields are then required.
           platforms.reset();
           return;
         }
         if (!x.is_object()) {
           throw ReadError("invalid type: " + shell::describe_json_value(x) + ", expected a map");
         }
         PlatformTable table;
         for (auto it = x.begin(); it != x.end(); ++it) {
           table.insert_or_assign(it.key(), read_platform(it.value()));
         }
         platforms = std::move(table);
       }},
      {"mw", false,
       [&](const Json& x) {
         if (x.is_null()) {
           r.mw.reset();
         } else {
           r.mw = read_sidecar(x);
         }
       }},
      {"url", false, [&](const Json& x) { url = shell::read_optional_string(x); }},
      {"signature", false, [&](const Json& x) { signature = shell::read_optional_string(x); }},
      {"store_url", false, [&](const Json& x) { store_url = shell::read_optional_string(x); },
       "storeUrl"},
  };
  shell::read_record(v, "RemoteRelease", fields);

  if (pub_date) {
    auto date = rfc3339_parse(*pub_date);
    if (!date) throw ReadError("invalid value for `pub_date`: " + error_message(date.error()));
    r.pub_date = *date;
  }
  // A table wins over flat fields given beside it, even when it is empty; url and signature are
  // then not needed.
  if (platforms) {
    r.data = std::move(*platforms);
    return r;
  }
  // The url is checked and parsed before the signature is looked at, so when both are missing the
  // message names the url.
  if (!url) throw ReadError("the `url` field was not set on the updater response");
  ReleaseManifestPlatform flat;
  flat.url = read_url(*url);
  flat.raw_url = *url;
  if (store_url) flat.store_url = read_url(*store_url);
  if (!signature) throw ReadError("the `signature` field was not set on the updater response");
  flat.signature = *signature;
  r.data = std::move(flat);
  return r;
}

}  // namespace

Result<RemoteRelease, UpdaterError> remote_release_read(const Json& v) {
  try {
    return read_release(v);
  } catch (const ReadError& e) {
    return UpdaterError(UpdaterError::Json{e.what()});
  }
}

// The pointer leads into the release and is valid only while that lives unchanged. It is null when
// a table lacks the key, which must match exactly.
const ReleaseManifestPlatform* release_platform(const RemoteRelease& release,
                                                const std::string& key) {
  if (const auto* single = std::get_if<ReleaseManifestPlatform>(&release.data)) return single;
  const auto& table = std::get<PlatformTable>(release.data);
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace vorpane::updater
