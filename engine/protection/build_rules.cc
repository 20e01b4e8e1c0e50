// Build-output rules: the table lookups and the on-disk detection of one folder.
#include "protection/build_rules.h"

#include <algorithm>
#include <cstring>

#include "core/cachedir_tag.h"
#include "platform/path_text.h"

namespace vorpane::engine {

namespace fl = vorpane::platform;

namespace {

bool child_is_dir(std::string_view folder, std::string_view name) {
  const auto st = lstat_child(folder, name);
  return st && st->is_dir();
}

bool child_is_file(std::string_view folder, std::string_view name) {
  const auto st = lstat_child(folder, name);
  return st && st->is_file();
}

// The first rule whose folder name matches decides alone. For /a/target it looks for
// /a/Cargo.toml, then /a/pom.xml; with neither there it answers nullopt, and detect_build_artifact
// goes on to the layout and tag rules.
std::optional<BuildDetection> beside_manifest(std::string_view path, std::string_view name) {
  for (const auto& rule : kBesideManifestRules) {
    if (name != rule.folder_name) continue;
    const auto parent = fl::parent_folder(path);
    if (!parent) return std::nullopt;
    for (const std::string_view manifest : rule.manifests) {
      if (child_is_file(*parent, manifest)) {
        return BuildDetection{BuildRule::kBesideManifest, true};
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether every marker named in bits is, inside the folder, a folder (dirs) or a regular file.
// Markers are looked up in table order and the test stops at the first one missing.
bool children_have_all(std::string_view path, std::uint32_t bits, bool dirs) {
  // With bits 0 every marker is skipped and the answer is true without a disk access, so a rule
  // that requires no files passes this test.
  for (const auto& marker : kLayoutMarkers) {
    if ((bits & marker.bit) == 0) continue;
    if (!(dirs ? child_is_dir(path, marker.name) : child_is_file(path, marker.name))) return false;
  }
  return true;
}

// Unlike children_have_all, bits 0 gives false here, so layout_on_disk must skip the call when a
// rule has no alternative folders.
bool children_have_any_dir(std::string_view path, std::uint32_t bits) {
  for (const auto& marker : kLayoutMarkers) {
    if ((bits & marker.bit) != 0 && child_is_dir(path, marker.name)) return true;
  }
  return false;
}

// The layout rules of build_layout_match, tested on disk in the same order.
BuildDetection layout_on_disk(std::string_view path) {
  // The order of kLayoutRules decides which rule is reported when a folder satisfies more than
  // one. This loop and build_layout_match must apply the same three tests, or the on-disk and
  // name-only answers drift apart.
  for (const auto& rule : kLayoutRules) {
    if (!children_have_all(path, rule.required_folders, true)) continue;
    if (!children_have_all(path, rule.required_files, false)) continue;
    if (rule.any_of_folders != 0 && !children_have_any_dir(path, rule.any_of_folders)) continue;
    return {rule.rule, true};
  }
  return {};
}

// The lstat tests come first, so a folder without a tag file costs one lookup and is never opened.
// Only a folder that holds the tag and no pyvenv.cfg has the tag's content checked.
bool has_valid_cache_tag(std::string_view path, const char* path_z) {
  if (!child_is_file(path, kCachedirTagName)) return false;
  // A virtual environment may carry a tag, but it is not a cache to throw away.
  if (lstat_child(path, kPyvenvCfgName)) return false;
  // The flags refuse a link or a non-folder at path_z, so the tag is read from the folder itself
  // and not from a link's target.
  const int fd =
      fl::posix_open(path_z, path.size(), fl::kORdOnly | fl::kODirectory | fl::kONoFollow);
  if (fd < 0) return false;
  const bool tagged = has_cachedir_tag(fd);
  fl::posix_close(fd);
  return tagged;
}

}  // namespace

std::string_view build_rule_name(BuildRule rule) {
  switch (rule) {
    case BuildRule::kName:
      return "name";
    case BuildRule::kBesideManifest:
      return "beside_manifest";
    case BuildRule::kCachedirTag:
      return "cachedir_tag";
    case BuildRule::kZigCache:
      return "zig_cache";
    case BuildRule::kXcodeDerivedData:
      return "xcode_derived_data";
  }
  return {};
}

bool is_build_dir_name(std::string_view name) {
  return std::find(kBuildDirNames.begin(), kBuildDirNames.end(), name) != kBuildDirNames.end();
}

std::optional<MarkerBits> find_manifest(std::string_view name) {
  for (std::size_t i = 0; i < kManifestNames.size(); ++i) {
    // The bit comes from the position in the table: "pom.xml" at index 7 gives 0x80. Reordering
    // kManifestNames changes every stored meaning, and the table must stay short enough to keep
    // clear of kVersionControlMarker at bit 63.
    if (kManifestNames[i] == name) return MarkerBits{1} << i;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> build_layout_marker(std::string_view name) {
  for (const auto& marker : kLayoutMarkers) {
    if (marker.name == name) return marker.bit;
  }
  return std::nullopt;
}

BuildDetection build_layout_match(LayoutMarks marks) {
  for (const auto& rule : kLayoutRules) {
    // A subset test, so extra markers do no harm. Subfolders h, o and z give 0xB; masked with the
    // required 0xF that is still 0xB, so without tmp the rule fails.
    if ((marks.folders & rule.required_folders) != rule.required_folders) continue;
    if ((marks.files & rule.required_files) != rule.required_files) continue;
    // One alternative is enough: Build, Logs and ModuleCache.noindex give folders 0x130, and 0x130
    // & 0x180 is 0x100, so the derived-data rule holds once info.plist is among the files.
    if (rule.any_of_folders != 0 && (marks.folders & rule.any_of_folders) == 0) continue;
    return {rule.rule, true};
  }
  return {};
}

std::optional<fl::FileStat> lstat_child(std::string_view folder, std::string_view name) {
  char buf[fl::kPathBufSize];
  // The comparison is >= to keep a byte for the NUL: in a 4,096-byte buffer a joined path of 4,095
  // bytes fits and one of 4,096 is refused.
  if (folder.size() + 1 + name.size() >= fl::kPathBufSize) return std::nullopt;
  std::memcpy(buf, folder.data(), folder.size());
  buf[folder.size()] = '/';
  std::memcpy(buf + folder.size() + 1, name.data(), name.size());
  buf[folder.size() + 1 + name.size()] = '\0';
  const fl::FileStat st = fl::posix_stat(buf, false);
  if (!st.ok) return std::nullopt;
  return st;
}

// The tests run from cheapest to dearest: the name needs no disk access, the tag an open folder.
// The order also fixes the reported rule, so a "target" folder beside Cargo.toml answers
// kBesideManifest even when it holds a valid cache tag.
BuildDetection detect_build_artifact(std::string_view path, const char* path_z) {
  const std::string_view name = fl::last_path_component(path);
  if (is_build_dir_name(name)) return {BuildRule::kName, true};
  if (const auto beside = beside_manifest(path, name)) return *beside;
  if (const BuildDetection layout = layout_on_disk(path); layout.found) return layout;
  if (has_valid_cache_tag(path, path_z)) return {BuildRule::kCachedirTag, true};
  return {};
}

}  // namespace vorpane::engine
