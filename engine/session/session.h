// A ResultsSession: an open results file, read whole into memory the session owns (so later
// changes to the file never reach it), with the scanned roots, the paths removed since the scan,
// the user's home folder and protected lists, the views' scratch, the delete job's progress fields
// and the last message. The caller serializes every call on one
// session; only the delete progress fields are touched from other threads.
#ifndef VORPANE_ENGINE_SESSION_SESSION_H_
#define VORPANE_ENGINE_SESSION_SESSION_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/message.h"
#include "core/store_format.h"
#include "platform/file_image.h"
#include "protection/protected.h"
#include "protection/removal_log.h"
#include "session/space_index.h"
#include "session/view_state.h"

struct ResultsSession {
  vorpane::platform::FileImage view;
  vorpane::engine::StoreHeader header;
  bool has_space_section = false;
  vorpane::engine::SpaceSectionHeader space_header;
  std::string store_path;
  std::vector<std::string> roots;
  vorpane::engine::RemovedSet removed;
  // What was removed since a disk-space scan, indexed for its queries; rebuilt when `removed`
  // changes generation.
  vorpane::engine::SpaceIndex space_index;
  // Raised each time the home folder or the user's protected list is set.
  std::uint64_t protected_generation = 0;
  vorpane::engine::LastMessage message;
  // The current call's answer; its capacity is kept between calls.
  std::string answer;
  // Delete job progress, read and set from other threads while a removal runs.
  std::atomic<std::uint64_t> delete_done{0};
  std::atomic<std::uint64_t> delete_total{0};
  std::atomic<std::uint8_t> delete_busy{0};
  std::atomic<std::uint8_t> delete_cancel{0};
  std::optional<std::string> home;                   // canonical home folder
  std::vector<std::string> user_protected;           // as the user gave them, normalised
  std::vector<std::string> user_protected_resolved;  // each, then its real path when different
  // Folder kinds judged during the current call; emptied at the start of every call.
  vorpane::engine::FolderKindCache folder_kind_cache;
  // The views' scratch and cached orders and figures.
  vorpane::engine::ViewState views;

  // The file's bytes [offset, offset + length), or nullptr when they lie outside the file.
  const std::uint8_t* bytes_at(std::uint64_t offset, std::uint64_t length) const {
    if (offset > view.size() || length > view.size() - offset) return nullptr;
    return view.data() + offset;
  }
  // A path of the string area, or nullopt when it lies outside the area (a corrupted row).
  std::optional<std::string_view> string_at(std::uint64_t offset, std::uint64_t length) const {
    if (offset > header.strings.count || length > header.strings.count - offset) {
      return std::nullopt;
    }
    return std::string_view(
        reinterpret_cast<const char*>(view.data()) + header.strings.offset + offset, length);
  }
  // Drops every view's cached orders and figures (after removals, which leave every view). The
  // summary's figures describe the file as saved and stay.
  void drop_view_caches() { views.drop_all(); }
  // Starts an entry's call: the previous answer is dropped (its memory kept) and the folder kinds
  // of the previous call are forgotten.
  void begin_call() {
    answer.clear();
    folder_kind_cache.clear();
  }
  // What the protection rules read for this session. The results views let build output inside
  // temporary folders through.
  vorpane::engine::ProtectedContext protected_context() {
    vorpane::engine::ProtectedContext ctx;
    if (home) ctx.home = vorpane::engine::protected_home_form(*home);
    ctx.user_paths = user_protected_resolved;
    ctx.folder_kind_user = &folder_kind_cache;
    ctx.folder_kind = vorpane::engine::classify_path_cached;
    ctx.allow_temp_build_output = true;
    return ctx;
  }
  // Ends an entry's call with the answer built in `answer`.
  const char* finish_answer() { return answer.c_str(); }
};

namespace vorpane::engine {

// The file beside a results file named after it: "<folder>/<name without extension>.<suffix>".
std::string side_file_path(std::string_view results_path, std::string_view suffix);

// Narrows the running common folder so that it also covers the parent folder of path.
void widen_common_parent(std::optional<std::string>& running, std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SESSION_SESSION_H_
