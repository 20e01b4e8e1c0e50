// The update check: the configured endpoints are asked in turn for the newest release's
// manifest, each with its placeholders filled and the release channel added, through a new
// client per request; the first manifest that reads goes to the release evaluation.
#ifndef VORPANE_UPDATER_RELEASE_CHECK_H_
#define VORPANE_UPDATER_RELEASE_CHECK_H_

#include <optional>
#include <string>

#include "engine/platform/errors.h"
#include "updater/config/errors.h"
#include "updater/config/url.h"
#include "updater/release/builder.h"
#include "updater/release/evaluate.h"

namespace vorpane::updater {

using platform::Result;

// The largest manifest answer read, 4 MiB: a release manifest is a few KiB, and a larger answer
// is refused without being kept.
inline constexpr size_t kMaxManifestBytes = size_t{4} << 20;

// The endpoint's URL for this check: placeholders filled and the channel added unless its query
// names one already. UrlParse when the result is not a URL.
Result<Url, UpdaterError> endpoint_request_url(const Url& endpoint, const Updater& updater,
                                               InstallerKind kind);

// Asks the endpoints in turn. No update, the offered Update, or the error that ended the check.
Result<std::optional<Update>, UpdaterError> updater_check(const Updater& updater);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_CHECK_H_
