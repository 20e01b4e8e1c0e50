// Downloading the installer an Update points to: one GET through a new client, the bytes written
// to a private file under the configured size limit, progress reported through the caller's
// callbacks, and the complete bytes handed to the signature check before anyone may use them.
#ifndef VORPANE_UPDATER_RELEASE_DOWNLOAD_H_
#define VORPANE_UPDATER_RELEASE_DOWNLOAD_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/errors.h"
#include "updater/config/errors.h"
#include "updater/release/evaluate.h"
#include "updater/release/installer_file.h"

namespace vorpane::updater {

using platform::Result;

// Called for every accepted body chunk, before it is kept: the chunk's length and the announced
// length of the whole body, when the response gave a usable one.
using ChunkCallback =
    std::function<void(size_t chunk_length, std::optional<uint64_t> content_length)>;
// Called once when the whole body has arrived.
using FinishCallback = std::function<void()>;

// A Content-Length value as a length: visible ASCII or tabs, one optional leading "+", then
// decimal digits that fit 64 bits. Anything else gives none.
std::optional<uint64_t> parse_content_length(std::string_view value);

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>".
std::string status_text(long status);

// How long a download may take: the update's timeout when it has one, else the margin plus the
// announced length at the floor speed, else the bound for a download of unannounced length.
std::chrono::milliseconds download_time_bound(const Update& update,
                                              std::optional<uint64_t> announced);

// A duration as people read it: "0.5 seconds", "90 seconds", "25 minutes" (rounded up).
std::string duration_text(std::chrono::milliseconds duration);

// The installer, streamed into a new file of the private installer folder (named with the
// extension) and verified against the update's key and signature, or the error that stopped the
// download (the file is then gone): among them DownloadTookTooLong once the download has run
// for its time bound. The callbacks run on the calling thread, in chunk order.
struct InstallerPlace {
  std::string folder;  // empty: installer_folder()
  std::string extension = ".bin";
};
Result<InstallerFile, UpdaterError> download_artifact(const Update& update,
                                                      const ChunkCallback& on_chunk,
                                                      const FinishCallback& on_finish,
                                                      const InstallerPlace& place = {});

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_DOWNLOAD_H_
