// The release manifest an endpoint answers to an update check: the newest release's version,
// notes and date, where its installer is downloaded for each platform (or, in the flat form,
// for the asking one) with which signature, and the maker's signed statement. Reading it never
// touches the network or the disk.
#ifndef VORPANE_UPDATER_RELEASE_MANIFEST_H_
#define VORPANE_UPDATER_RELEASE_MANIFEST_H_

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "engine/platform/errors.h"
#include "updater/config/errors.h"
#include "updater/config/rfc3339.h"
#include "updater/config/semver.h"
#include "updater/config/url.h"
#include "updater/statement/statement.h"
#include "util/json.h"

namespace vorpane::updater {

using platform::Result;

struct ReleaseManifestPlatform {
  Url url;                       // parsed and normalised
  std::string signature;         // the installer's minisign signature file, as given
  std::optional<Url> store_url;  // parsed like url
  std::string raw_url;           // the download URL exactly as the manifest wrote it
};

// The flat form's one entry answers for every platform; the table form maps platform keys.
using PlatformTable = std::map<std::string, ReleaseManifestPlatform>;
using ReleaseData = std::variant<ReleaseManifestPlatform, PlatformTable>;

struct RemoteRelease {
  Semver version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::optional<Sidecar> mw;
  ReleaseData data;
};

// Reads a manifest from its JSON value. Every failure is UpdaterError::Json with the reader's
// message ("missing field `version`", "the `url` field was not set on the updater response",
// a URL or version parser's message, ...); no partial release is produced.
Result<RemoteRelease, UpdaterError> remote_release_read(const shell::Json& v);

// The entry for a platform key: the flat form's one entry answers every key.
const ReleaseManifestPlatform* release_platform(const RemoteRelease& release,
                                                const std::string& key);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_MANIFEST_H_
