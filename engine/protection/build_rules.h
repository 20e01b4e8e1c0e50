// Build-output rules: the marker tables that say whether a folder is build output or a cache
// left by a development tool, and under which rule. They come in two forms that must agree:
// detect_build_artifact looks at one folder on disk (its name, a few entries inside it and the
// manifests beside it), while the name-only building blocks apply the same tables to names a
// walk has already gathered, with no further disk access.
//
// Every name comparison is exact and byte for byte (so case-sensitive). Paths are engine paths.
// Nothing here keeps state; every function may run on any number of threads at once.
#ifndef VORPANE_ENGINE_PROTECTION_BUILD_RULES_H_
#define VORPANE_ENGINE_PROTECTION_BUILD_RULES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/file_layer.h"

namespace vorpane::engine {

// The rule that made a folder build output; the report writes its name.
enum class BuildRule : std::uint8_t {
  kName = 0,              // one of the build folder names
  kBesideManifest = 1,    // "target" beside "Cargo.toml"/"pom.xml", ".build" beside "Package.swift"
  kCachedirTag = 2,       // holds a cache directory tag with the standard signature
  kZigCache = 3,          // the compiler-cache layout (subfolders "h", "o", "tmp", "z")
  kXcodeDerivedData = 4,  // the derived-data layout
};

// "name", "beside_manifest", "cachedir_tag", "zig_cache", "xcode_derived_data"; empty for a
// value outside the enumeration.
std::string_view build_rule_name(BuildRule rule);

// A detection answer. When found is false, rule is kName.
struct BuildDetection {
  BuildRule rule = BuildRule::kName;
  bool found = false;

  friend bool operator==(const BuildDetection&, const BuildDetection&) = default;
};
static_assert(sizeof(BuildDetection) == 2);

// Build folder names, in the order they are tested.
inline constexpr std::array<std::string_view, 16> kBuildDirNames = {
    "node_modules", "bower_components", ".zig-cache",    "zig-cache",
    "zig-out",      "DerivedData",      "__pycache__",   ".next",
    ".nuxt",        ".svelte-kit",      ".turbo",        ".parcel-cache",
    ".tox",         ".mypy_cache",      ".pytest_cache", ".ruff_cache",
};

// Project manifests; a manifest's bit is 1 shifted left by its index.
inline constexpr std::array<std::string_view, 17> kManifestNames = {
    "package.json", "Cargo.toml",    "build.zig", "Package.swift",  "pyproject.toml",
    "setup.py",     "go.mod",        "pom.xml",   "build.gradle",   "build.gradle.kts",
    "Gemfile",      "composer.json", "deno.json", "CMakeLists.txt", "meson.build",
    "mix.exs",      "pubspec.yaml",
};

// The markers a walk gathers for one folder: bits 0 to 16 are the manifests it holds (as regular
// files), kVersionControlMarker says it holds a version-control store. Non-zero: a project folder.
using MarkerBits = std::uint64_t;
inline constexpr MarkerBits kVersionControlMarker = MarkerBits{1} << 63;

// A folder with one of these names counts under kBesideManifest when its parent holds one of the
// listed manifests as a regular file.
struct BesideManifestRule {
  std::string_view folder_name;
  std::span<const std::string_view> manifests;
};
inline constexpr std::array<std::string_view, 2> kTargetManifests = {"Cargo.toml", "pom.xml"};
inline constexpr std::array<std::string_view, 1> kSwiftBuildManifests = {"Package.swift"};
inline constexpr std::array<BesideManifestRule, 2> kBesideManifestRules = {{
    {"target", kTargetManifests},
    {".build", kSwiftBuildManifests},
}};

// Layout marker names and their bits.
struct LayoutMarker {
  std::string_view name;
  std::uint32_t bit;
};
inline constexpr std::array<LayoutMarker, 9> kLayoutMarkers = {{
    {"h", 0x1},
    {"o", 0x2},
    {"tmp", 0x4},
    {"z", 0x8},
    {"Build", 0x10},
    {"Logs", 0x20},
    {"info.plist", 0x40},
    {"Index.noindex", 0x80},
    {"ModuleCache.noindex", 0x100},
}};

// The layout markers found directly inside one folder: the bits of its subfolders' names and the
// bits of its regular files' names. A subfolder counts only in folders, a file only in files.
struct LayoutMarks {
  std::uint32_t folders = 0;
  std::uint32_t files = 0;
};

// One layout rule: every required folder and file bit present, and at least one of the
// alternative folder bits when that set is not empty.
struct LayoutRule {
  std::uint32_t required_folders;
  std::uint32_t required_files;
  std::uint32_t any_of_folders;
  BuildRule rule;
};
inline constexpr std::array<LayoutRule, 2> kLayoutRules = {{
    {0x1 | 0x2 | 0x4 | 0x8, 0, 0, BuildRule::kZigCache},
    {0x10 | 0x20, 0x40, 0x80 | 0x100, BuildRule::kXcodeDerivedData},
}};

// A file inside a cache-tagged folder that says the folder is a Python virtual environment,
// which is never taken for a cache.
inline constexpr std::string_view kPyvenvCfgName = "pyvenv.cfg";

// Whether the name is one of the build folder names.
bool is_build_dir_name(std::string_view name);

// The manifest's bit, or nullopt for any other name.
std::optional<MarkerBits> find_manifest(std::string_view name);

// The layout marker's bit, or nullopt for any other name.
std::optional<std::uint32_t> build_layout_marker(std::string_view name);

// The first layout rule that the marks satisfy, or not found. Bits no rule names are ignored.
BuildDetection build_layout_match(LayoutMarks marks);

// The entry folder + "/" + name, examined without following a link; nullopt when the joined
// path and its NUL do not fit in 4,096 bytes or the stat fails.
std::optional<platform::FileStat> lstat_child(std::string_view folder, std::string_view name);

// Whether the folder is build output, and under which rule; the first rule that holds wins:
// name, beside a manifest, compiler-cache layout, derived-data layout, cache tag. path_z is the
// same text as path, NUL-terminated. REQUIRES: the caller has found the path to be a folder (not
// through a link). Never fails: an entry that cannot be read counts as absent.
BuildDetection detect_build_artifact(std::string_view path, const char* path_z);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_PROTECTION_BUILD_RULES_H_
