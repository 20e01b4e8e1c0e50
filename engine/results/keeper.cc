// The keeper choice of a duplicate group.
#include "results/keeper.h"

#include <optional>

#include "base/utf8.h"
#include "protection/protected.h"
#include "protection/removal_path.h"
#include "results/path_match.h"

namespace vorpane::engine {

namespace {

void digest_hex(const std::uint8_t* digest, char (&out)[64]) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
}

// The pinned file's index, or -1: the first pin whose hash names this group and whose path names
// one of its files, the paths compared as the answers show them. A pin given as text that two
// files show as (names that are not valid UTF-8) cannot tell which one was meant: every file it
// names is marked in also_kept, so none of them is removed.
std::int64_t pinned_file(const KeepSpec& spec, const std::uint8_t* digest,
                         std::span<const LiveFile> files, std::span<std::uint8_t> also_kept) {
  if (spec.pins.empty()) return -1;
  char hex[64];
  digest_hex(digest, hex);
  const std::string_view hex_text(hex, sizeof hex);
  std::string shown;
  for (const KeepPin& pin : spec.pins) {
    if (!ascii_iequal(pin.hash, hex_text)) continue;
    // A pin in exact form names the file of its bytes.
    const bool exact = pin.path.find('\0') != std::string::npos;
    const std::optional<std::string> bytes =
        exact ? decode_exact_form(pin.path, nullptr) : std::nullopt;
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string_view p = files[i].path;
      if (exact) {
        if (bytes && p == *bytes) return static_cast<std::int64_t>(i);
        continue;
      }
      if (!is_valid_utf8(p)) {
        shown.clear();
        append_utf8_repaired(shown, p);
        p = shown;
      }
      if (p != pin.path) continue;
      for (std::size_t j = i + 1; j < files.size(); ++j) {
        std::string_view q = files[j].path;
        if (!is_valid_utf8(q)) {
          shown.clear();
          append_utf8_repaired(shown, q);
          q = shown;
        }
        if (q == pin.path) also_kept[j] = 1;
      }
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

}  // namespace

const KeepSpec& default_keep_spec() {
  static const KeepSpec kDefault;
  return kDefault;
}

FallbackPick pick_by_fallback(const std::vector<std::string>& avoid, Fallback fallback,
                              std::span<const KeepItem> items, bool use_avoid) {
  FallbackPick best;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const KeepItem& it = items[i];
    if (it.locked || (use_avoid && path_under_any(it.path, avoid))) continue;
    if (!best.found) {
      best = {i, true};
      if (fallback == Fallback::kOldest) break;
      continue;
    }
    const KeepItem& b = items[best.index];
    const bool better =
        fallback == Fallback::kNewest ? it.mtime > b.mtime : it.path.size() < b.path.size();
    if (better) best.index = i;
  }
  return best;
}

KeepChoice choose_keeper(ResultsSession& s, const KeepSpec& spec, const std::uint8_t* digest,
                         std::span<const LiveFile> files, const std::uint8_t* group_locks) {
  ViewState& v = s.views;
  const std::size_t n = files.size();
  v.keep_items.resize(n);
  v.kept.assign(n, 0);
  v.targets.assign(n, 0);
  KeepChoice c;
  c.items = std::span<const KeepItem>(v.keep_items.data(), n);
  c.kept = std::span<const std::uint8_t>(v.kept.data(), n);
  c.targets = std::span<const std::uint8_t>(v.targets.data(), n);
  const ProtectedContext ctx = s.protected_context();
  for (std::size_t i = 0; i < n; ++i) {
    const bool locked = group_locks != nullptr ? group_locks[files[i].index] != 0
                                               : classify_protected_path(ctx, files[i].path);
    v.keep_items[i] = {files[i].path, files[i].mtime, locked};
  }
  if (n == 0) return c;
  for (std::size_t i = 0; i < n; ++i) v.kept[i] = v.keep_items[i].locked ? 1 : 0;
  const std::int64_t pinned = pinned_file(spec, digest, files, std::span(v.kept.data(), n));

  // The rule for the group's type: the first by_type entry for the first file's extension.
  const std::string_view ext = path_extension(files[0].path);
  const std::vector<std::string>* prefer = &spec.prefer_under;
  const std::vector<std::string>* avoid = &spec.avoid_under;
  Fallback fallback = spec.fallback;
  for (const KeepTypeRule& rule : spec.by_type) {
    if (ext.empty() ? rule.ext.empty() : ascii_iequal(rule.ext, ext)) {
      prefer = &rule.prefer_under;
      avoid = &rule.avoid_under;
      fallback = rule.fallback;
      break;
    }
  }

  auto choose = [&]() -> std::int64_t {
    if (pinned >= 0) {
      v.kept[static_cast<std::size_t>(pinned)] = 1;
      return pinned;
    }
    for (const std::string& folder : *prefer) {
      for (std::size_t i = 0; i < n; ++i) {
        if (path_under(files[i].path, folder)) {
          v.kept[i] = 1;
          return static_cast<std::int64_t>(i);
        }
      }
    }
    if (!spec.delete_only_under.empty()) {
      // The first file outside every delete-only folder stays; its kept flag stays as it is,
      // since files outside those folders are never targets anyway.
      for (std::size_t i = 0; i < n; ++i) {
        if (!path_under_any(files[i].path, spec.delete_only_under)) {
          return static_cast<std::int64_t>(i);
        }
      }
    }
    FallbackPick pick = pick_by_fallback(*avoid, fallback, c.items, true);
    if (!pick.found) pick = pick_by_fallback(*avoid, fallback, c.items, false);
    if (!pick.found) return 0;
    v.kept[pick.index] = 1;
    return static_cast<std::int64_t>(pick.index);
  };
  c.keeper = static_cast<std::uint64_t>(choose());
  c.has_keeper = true;
  for (std::size_t i = 0; i < n; ++i) {
    v.targets[i] = !v.kept[i] && (spec.delete_only_under.empty() ||
                                  path_under_any(files[i].path, spec.delete_only_under));
  }
  return c;
}

ExcludedPaths::ExcludedPaths(std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    if (path.find('\0') == std::string::npos) {
      paths_.insert(without_trailing_slash(path));
    } else if (auto bytes = decode_exact_form(path, nullptr)) {
      paths_.insert(without_trailing_slash(decoded_.emplace_back(std::move(*bytes))));
    }
  }
}

bool ExcludedPaths::contains(std::string_view path) {
  if (paths_.empty()) return false;
  if (paths_.count(path) != 0) return true;
  // The views show a path that is not valid UTF-8 repaired, and that is the form the user
  // excludes.
  if (is_valid_utf8(path)) return false;
  shown_.clear();
  append_utf8_repaired(shown_, path);
  return paths_.count(shown_) != 0;
}

KeepChoice rule_targets(ResultsSession& s, const KeepSpec& spec, ExcludedPaths& excluded,
                        const std::uint8_t* digest, std::span<const LiveFile> files,
                        const std::uint8_t* group_locks) {
  KeepChoice c = choose_keeper(s, spec, digest, files, group_locks);
  if (excluded.empty()) return c;
  std::vector<std::uint8_t>& targets = s.views.targets;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i] && excluded.contains(files[i].path)) targets[i] = 0;
  }
  return c;
}

}  // namespace vorpane::engine
