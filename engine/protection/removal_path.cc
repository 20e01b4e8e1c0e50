// The lexical rule of removal paths and the two-sided protected test.
#include "protection/removal_path.h"

#include <string>

#include "base/errors.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

// Judges a removal target in two stages, first on its text alone and then against the file system.
// removal_path_refusal settles the form without touching a file, and check_removal_target builds
// on that form when it compares the parent folder with its real path as text. The functions keep
// no state of their own, but a failed stat leaves its reason in the file layer's last errno.
std::string_view without_trailing_slash(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::optional<std::string_view> removal_path_refusal(std::string_view path) {
  if (path.empty() || path.front() != '/') return refusal_reason(Refusal::kNotAbsolute);
  path = without_trailing_slash(path);
  if (path.size() == 1) return std::nullopt;
  std::string_view rest = path.substr(1);
  // "/a//b" is refused at the empty part between its slashes. "/a/" passes because its one
  // trailing slash is already gone, while "/a//" still ends in a slash here and is refused.
  for (;;) {
    const std::size_t end = rest.find('/');
    const std::string_view part = rest.substr(0, end);
    if (part.empty() || part == "." || part == "..") return refusal_reason(Refusal::kNotClean);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

pf::FileStat stat_removal_path(std::string_view path, bool follow) {
  if (path.find('\0') != std::string_view::npos) {
    pf::set_last_errno(pf::errnum::kEINVAL);
    return {};
  }
  char z[pf::kPathBufSize];
  if (pf::join_path_buf(z, path) != err::kOk) {
    pf::set_last_errno(pf::errnum::kENAMETOOLONG);
    return {};
  }
  return pf::posix_stat(z, follow);
}

bool protected_as_written_or_real(const ProtectedContext& ctx, std::string_view clean,
                                  std::string_view real, bool folder) {
  auto is_protected = [&](std::string_view p) {
    return folder ? classify_protected_folder(ctx, p) : classify_protected_path(ctx, p);
  };
  return is_protected(clean) || (!real.empty() && is_protected(real));
}

TargetCheck check_removal_target(const ProtectedContext& ctx, std::string_view clean, bool folder) {
  std::string real_path;
  if (const std::optional<pf::PathSplit> split = pf::split_path(clean)) {
    const std::string_view parent = split->folder;
    if (parent.size() >= pf::kPathBufSize) return TargetCheck::kThroughLink;
    const auto real = pf::realpath_alloc_z(parent);
    // Read directly after the failed lookup, before another file call can change the errno. Other
    // failures, such as a denied folder, fall through to kThroughLink.
    if (!real &&
        (pf::last_errno() == pf::errnum::kENOENT || pf::last_errno() == pf::errnum::kENOTDIR)) {
      return TargetCheck::kGone;
    }
    if (!real || pf::trim_trailing_slashes(*real) != pf::trim_trailing_slashes(parent)) {
      return TargetCheck::kThroughLink;
    }
    // The last component is joined unresolved, so a target that is itself a link is judged by
    // where it lies.
    real_path = pf::join_path(*real, split->name);
  }
  if (protected_as_written_or_real(ctx, clean, real_path, folder)) return TargetCheck::kProtected;
  return TargetCheck::kOk;
}

bool one_copy_through_overlay(const std::vector<platform::OverlayMount>& overlays,
                              std::string_view a, std::string_view b) {
  const auto in_layer = [](const platform::OverlayMount& m, std::string_view p) {
    for (const std::string& layer : m.layers) {
      if (path_at_or_below(p, layer)) return true;
    }
    return false;
  };
  for (const platform::OverlayMount& m : overlays) {
    // Both orders are tried, and the remainders are not compared: with layer /u and merged view
    // /m, /u/x and /m/y match.
    if ((in_layer(m, a) && path_at_or_below(b, m.merged)) ||
        (in_layer(m, b) && path_at_or_below(a, m.merged))) {
      return true;
    }
  }
  return false;
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_removal_path_refusal(const char* path) {
  if (path == nullptr) {
    return vorpane::engine::refusal_reason(vorpane::engine::Refusal::kNotAbsolute).data();
  }
  const auto refusal = vorpane::engine::removal_path_refusal(path);
  return refusal ? refusal->data() : nullptr;
}

}  // extern "C"
