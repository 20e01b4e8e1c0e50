// The rules every path named by a removal or move request passes before anything is examined:
// the lexical rule (absolute and clean, so the file system resolves the path to the very entry
// its text names), and the protected test on both the path as written and the real path of its
// parent joined with its last component. The duplicate and folder removers, and every later
// removal entry, call these; the shell reaches the lexical rule through
// engine_removal_path_refusal.
#ifndef VORPANE_ENGINE_PROTECTION_REMOVAL_PATH_H_
#define VORPANE_ENGINE_PROTECTION_REMOVAL_PATH_H_

#include <optional>
#include <string_view>
#include <vector>

#include "base/refusals.h"
#include "platform/file_layer.h"
#include "platform/volume.h"
#include "protection/protected.h"

namespace vorpane::engine {

// nullopt when the path starts with "/" and has no empty, "." or ".." component once one
// trailing "/" is dropped ("/" itself passes); else the refusal text (Refusal::kNotAbsolute or
// Refusal::kNotClean).
std::optional<std::string_view> removal_path_refusal(std::string_view path);

// The path with its one allowed trailing "/" dropped ("/" stays).
std::string_view without_trailing_slash(std::string_view path);

// What the link and protected tests make of a clean path.
// kGone: a folder on the way no longer exists (ENOENT or ENOTDIR), so there is nothing to remove.
enum class TargetCheck { kOk, kThroughLink, kProtected, kGone };

// The file layer's view of a removal path (links followed when follow is set). A path holding a
// NUL byte, which as a C string would name another entry, fails with EINVAL; one too long for the
// system with ENAMETOOLONG.
platform::FileStat stat_removal_path(std::string_view path, bool follow);

// The tests every removal target passes before it is examined further: its parent folder must be
// its own real path (no link on the way, nothing above it changed), and the target must not be
// protected (as a folder: lie in or hold a protected location), tested on the path itself and on
// the real path of its parent joined with its last component.
TargetCheck check_removal_target(const ProtectedContext& ctx, std::string_view clean, bool folder);

// The protected test of check_removal_target on a path as written and on its real form (the real
// path of its parent joined with its last component; empty: not tested).
bool protected_as_written_or_real(const ProtectedContext& ctx, std::string_view clean,
                                  std::string_view real, bool folder);

// Whether a and b (absolute, clean) are one copy seen through an overlay: one lies at or below a
// layer folder of an overlay (its upperdir, workdir or a lowerdir) and the other at or below that
// overlay's merged view. The merged view may show the layer's file from a cache, or through a
// copy-up, a metacopy or a whiteout, so neither identity nor content tells them apart, and
// removing either changes or loses the other.
bool one_copy_through_overlay(const std::vector<platform::OverlayMount>& overlays,
                              std::string_view a, std::string_view b);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_PROTECTION_REMOVAL_PATH_H_
