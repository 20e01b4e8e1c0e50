// Build-output rules: the table lookups, and detect_build_artifact against the name-only building
// blocks on the same generated trees.
#include "protection/build_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/cachedir_tag.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

namespace fl = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// The signature is 43 bytes long, so index 42 is its last byte and substr(0, 42) is one byte short
// of a valid tag.
const std::string kTag(kCachedirTagSignature);

// The tag with one byte changed.
std::string tag_with(std::size_t at, char c) {
  // Works on a copy, so kTag stays intact for the other rows. The index must be below kTag.size(),
  // and c must differ from the byte already there, or the result is still a valid tag.
  std::string out = kTag;
  out[at] = c;
  return out;
}

TEST(BuildRules, NameTablesAreExactAndCaseSensitive) {
  for (const std::string_view name : kBuildDirNames) EXPECT_TRUE(is_build_dir_name(name)) << name;
  // Near misses: other case, a trailing space or slash, a prefix, the empty string. "target" and
  // ".build" are refused here because their name alone proves nothing; they count only beside a
  // manifest.
  for (const char* name : {"Node_modules", "NODE_MODULES", "node_modules ", "target", ".build",
                           "node", "", "pycache", "__pycache__/"}) {
    EXPECT_FALSE(is_build_dir_name(name)) << name;
  }
  // A manifest's bit is its position in kManifestNames, so reordering that table changes every
  // bit. The fixed check below pins one position: pubspec.yaml is entry 16, giving 0x10000.
  for (std::size_t i = 0; i < kManifestNames.size(); ++i) {
    EXPECT_EQ(find_manifest(kManifestNames[i]), MarkerBits{1} << i) << kManifestNames[i];
  }
  EXPECT_EQ(find_manifest("pubspec.yaml"), MarkerBits{1} << 16);
  for (const char* name : {"cargo.toml", "Package.json", "CMakeLists.TXT", "", ".git"}) {
    EXPECT_FALSE(find_manifest(name).has_value()) << name;
  }
  // Each layout name has its own bit. The compiler cache names fill the low four, 0x1 to 0x8, so
  // all of them together make 0xF; the derived data names use 0x10 to 0x100.
  EXPECT_EQ(build_layout_marker("h"), 0x1u);
  EXPECT_EQ(build_layout_marker("z"), 0x8u);
  EXPECT_EQ(build_layout_marker("info.plist"), 0x40u);
  EXPECT_EQ(build_layout_marker("ModuleCache.noindex"), 0x100u);
  for (const char* name : {"H", "build", "logs", "Info.plist", "index.noindex", ""}) {
    EXPECT_FALSE(build_layout_marker(name).has_value()) << name;
  }
  EXPECT_EQ(build_rule_name(BuildRule::kName), "name");
  EXPECT_EQ(build_rule_name(BuildRule::kBesideManifest), "beside_manifest");
  EXPECT_EQ(build_rule_name(BuildRule::kCachedirTag), "cachedir_tag");
  EXPECT_EQ(build_rule_name(BuildRule::kZigCache), "zig_cache");
  EXPECT_EQ(build_rule_name(BuildRule::kXcodeDerivedData), "xcode_derived_data");
}

TEST(BuildRules, LayoutMatchTable) {
  struct Row {
    const char* name;
    LayoutMarks marks;
    BuildDetection want;
  };
  // Marks are {folders, files}, and a bit counts only on the side its layout expects. Derived data
  // needs 0x30 plus an index folder, 0x80 or 0x100, among the folders, and info.plist, 0x40, among
  // the files: 0x30 | 0x100 = 0x130 matches with files 0x40, while 0x1F0 fails because info.plist
  // sits on the folder side.
  const Row rows[] = {
      {"compiler cache", {0xF, 0}, {BuildRule::kZigCache, true}},
      {"derived data, module cache", {0x130, 0x40}, {BuildRule::kXcodeDerivedData, true}},
      {"derived data, index", {0xB0, 0x40}, {BuildRule::kXcodeDerivedData, true}},
      {"derived data without an index folder", {0x30, 0x40}, {}},
      {"info.plist counted as a folder", {0x1F0, 0}, {}},
      {"both layouts: compiler cache first", {0x1BF, 0x40}, {BuildRule::kZigCache, true}},
      {"three of four cache folders", {0x7, 0x8}, {}},
      {"nothing", {0, 0}, {}},
      {"unnamed bits ignored", {0xFFFFFE00u | 0xF, 0xFFFFFFFFu}, {BuildRule::kZigCache, true}},
  };
  // The whole detection is compared, so a row wanting {} requires the default result, with nothing
  // found.
  for (const auto& r : rows) EXPECT_EQ(build_layout_match(r.marks), r.want) << r.name;
}

TEST(BuildRules, LstatChildNeverFollowsLinksAndRefusesLongPaths) {
  TempTree t{TreeEntry::dir("d/sub"), TreeEntry::symlink("d/link", "sub")};
  EXPECT_TRUE(lstat_child(t.path("d"), "sub")->is_dir());
  // The link points at a real folder, so a lookup that followed it would report a folder here.
  EXPECT_TRUE(lstat_child(t.path("d"), "link")->is_link());
  EXPECT_FALSE(lstat_child(t.path("d"), "missing").has_value());
  // folder + "/" + name + NUL must fit in 4,096 bytes.
  const std::string folder = "/" + std::string(4096 - 2 - 3 - 1, 'a');
  // The folder is 1 + 4,090 = 4,091 bytes, and 4,091 + 1 + 3 + 1 is exactly 4,096. That path still
  // yields nothing because no such folder exists; the extra "b" below takes it to 4,097.
  EXPECT_EQ(folder.size() + 1 + 3 + 1, 4096u);
  EXPECT_FALSE(lstat_child(folder, "sub").has_value());
  EXPECT_FALSE(lstat_child(folder + "b", "sub").has_value());
}

// The name-only form, as a walk applies it: the folder's name, the regular files of its parent
// (manifests), the kinds of its own entries (layout marks), and the tag candidate.
struct Listing {
  std::vector<std::pair<std::string, std::uint8_t>> entries;  // name, kDt* kind
};

// Reads one folder level. A folder that cannot be opened gives an empty listing, so to the caller
// it looks the same as an empty one.
Listing list(const std::string& dir) {
  Listing out;
  const int fd = fl::posix_open(dir, fl::kODirectory);
  if (fd < 0) return out;
  fl::DirStream* s = fl::posix_fdopendir(fd);
  while (const char* n = fl::posix_readdir(s)) {
    // The name is copied at once because the next readdir may overwrite the entry it points into.
    // The kind is read from the stream's current entry, so it too has to be taken before the loop
    // advances.
    const std::string name(n);
    if (name != "." && name != "..") out.entries.emplace_back(name, fl::dirstream_type(s));
  }
  // Closing the stream also closes fd, which the stream took over, so there is no separate close.
  fl::posix_closedir(s);
  return out;
}

// The rules run in a fixed order and the first match wins: name, beside a manifest, layout, tag.
// The path needs a parent and no trailing slash, since everything after the last slash is taken as
// the name.
BuildDetection detect_from_names(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  const std::string name = folder.substr(slash + 1);
  if (is_build_dir_name(name)) return {BuildRule::kName, true};

  MarkerBits parent_bits = 0;
  // The loop's range is a member of the temporary Listing, which keeps the whole Listing alive
  // until the loop ends.
  for (const auto& [n, kind] : list(folder.substr(0, slash)).entries) {
    // Only regular files count, so a folder or a link called Cargo.toml adds no bit. Names that
    // are not manifests add 0.
    if (kind == fl::kDtReg) parent_bits |= find_manifest(n).value_or(0);
  }
  // Each rule ties one exact folder name to its own manifests, which is why .build beside
  // Cargo.toml does not match although both names are known.
  for (const auto& rule : kBesideManifestRules) {
    if (name != rule.folder_name) continue;
    for (const std::string_view manifest : rule.manifests) {
      // The lookup is dereferenced unchecked, so every manifest named in a rule must also be in
      // kManifestNames.
      if (parent_bits & *find_manifest(manifest)) return {BuildRule::kBesideManifest, true};
    }
  }

  LayoutMarks marks;
  bool tag_file = false;
  bool pyvenv = false;
  // One pass gathers both the layout marks and the tag candidate. A link is neither kDtDir nor
  // kDtReg, so h as a link to a folder sets no mark: folders stay at 0xE and the cache layout
  // fails.
  for (const auto& [n, kind] : list(folder).entries) {
    const std::uint32_t bit = build_layout_marker(n).value_or(0);
    if (kind == fl::kDtDir) marks.folders |= bit;
    if (kind == fl::kDtReg) marks.files |= bit;
    tag_file |= kind == fl::kDtReg && n == kCachedirTagName;
    // Unlike the tag, pyvenv.cfg counts whatever its kind: a folder or a dangling link of that
    // name also rules out the tag.
    pyvenv |= n == kPyvenvCfgName;
  }
  if (const BuildDetection layout = build_layout_match(marks); layout.found) return layout;
  // The only step that looks past names and kinds. The folder is opened just when a regular
  // CACHEDIR.TAG was listed, without following a link in the folder's place; a failed open counts
  // as untagged.
  if (tag_file && !pyvenv) {
    const int fd = fl::posix_open(folder, fl::kODirectory | fl::kONoFollow);
    const bool tagged = fd >= 0 && has_cachedir_tag(fd);
    if (fd >= 0) fl::posix_close(fd);
    if (tagged) return {BuildRule::kCachedirTag, true};
  }
  return {};
}

// Every row is checked twice, by detect_build_artifact and by the name-only form, so a change to
// the rules has to be made in both to keep this test passing.
TEST(BuildRules, DetectionAndNameOnlyRulesAgree) {
  using E = TreeEntry;
  constexpr BuildDetection kNone{};
  constexpr BuildDetection kName{BuildRule::kName, true};
  constexpr BuildDetection kBeside{BuildRule::kBesideManifest, true};
  constexpr BuildDetection kTagged{BuildRule::kCachedirTag, true};
  constexpr BuildDetection kZig{BuildRule::kZigCache, true};
  constexpr BuildDetection kXcode{BuildRule::kXcodeDerivedData, true};
  const std::vector<E> zig = {E::dir("f/h"), E::dir("f/o"), E::dir("f/tmp"), E::dir("f/z")};
  const std::vector<E> xcode = {E::dir("f/Build"), E::dir("f/Logs"), E::text("f/info.plist", "x"),
                                E::dir("f/ModuleCache.noindex")};
  struct Row {
    const char* name;
    std::vector<E> tree;
    const char* folder;
    BuildDetection want;
  };
  // Both layouts in one folder give folders 0xF | 0x30 | 0x100 = 0x13F and files 0x40, so each
  // would match alone and the order of the checks decides.
  std::vector<E> both = zig;
  both.insert(both.end(), xcode.begin(), xcode.end());
  // Tree paths and the folder are relative to the row's own temporary tree. Rows whose rules
  // overlap fix the precedence, and rows wanting kNone change one detail of a tree that would
  // match: the case, the kind of an entry, or a byte of the tag.
  const std::vector<Row> rows = {
      {"empty node_modules", {E::dir("p/node_modules")}, "p/node_modules", kName},
      {"each build name, whatever it holds", {E::text(".ruff_cache/x", "1")}, ".ruff_cache", kName},
      {"name wins over a tag", {E::text("__pycache__/CACHEDIR.TAG", kTag)}, "__pycache__", kName},
      {"name in another case", {E::dir("p/Node_modules")}, "p/Node_modules", kNone},
      {"target beside Cargo.toml",
       {E::text("p/Cargo.toml", ""), E::dir("p/target")},
       "p/target",
       kBeside},
      {"target beside pom.xml",
       {E::text("p/pom.xml", ""), E::dir("p/target")},
       "p/target",
       kBeside},
      {"Target beside Cargo.toml",
       {E::text("p/Cargo.toml", ""), E::dir("p/Target")},
       "p/Target",
       kNone},
      {"target beside a Cargo.toml folder",
       {E::dir("p/Cargo.toml"), E::dir("p/target")},
       "p/target",
       kNone},
      {"target beside a Cargo.toml link",
       {E::text("p/real.toml", ""), E::symlink("p/Cargo.toml", "real.toml"), E::dir("p/target")},
       "p/target",
       kNone},
      {"target without a manifest but tagged",
       {E::text("p/target/CACHEDIR.TAG", kTag)},
       "p/target",
       kTagged},
      {".build beside Package.swift",
       {E::text("p/Package.swift", ""), E::dir("p/.build")},
       "p/.build",
       kBeside},
      {".build beside Cargo.toml",
       {E::text("p/Cargo.toml", ""), E::dir("p/.build")},
       "p/.build",
       kNone},
      {"beside a manifest before a layout",
       {E::text("p/Cargo.toml", ""), E::dir("p/target/h"), E::dir("p/target/o"),
        E::dir("p/target/tmp"), E::dir("p/target/z")},
       "p/target",
       kBeside},
      {"compiler cache layout", zig, "f", kZig},
      {"compiler cache with a file z",
       {E::dir("f/h"), E::dir("f/o"), E::dir("f/tmp"), E::text("f/z", "")},
       "f",
       kNone},
      {"compiler cache with h a link to a folder",
       {E::dir("real"), E::symlink("f/h", "../real"), E::dir("f/o"), E::dir("f/tmp"),
        E::dir("f/z")},
       "f",
       kNone},
      {"derived data with a module cache", xcode, "f", kXcode},
      {"derived data with an index",
       {E::dir("f/Build"), E::dir("f/Logs"), E::text("f/info.plist", "x"),
        E::dir("f/Index.noindex")},
       "f",
       kXcode},
      {"derived data with info.plist a folder",
       {E::dir("f/Build"), E::dir("f/Logs"), E::dir("f/info.plist"),
        E::dir("f/ModuleCache.noindex")},
       "f",
       kNone},
      {"derived data without an index folder",
       {E::dir("f/Build"), E::dir("f/Logs"), E::text("f/info.plist", "x")},
       "f",
       kNone},
      {"both layouts", both, "f", kZig},
      {"tagged cache", {E::text("c/CACHEDIR.TAG", kTag + "\n# more text\n")}, "c", kTagged},
      {"tagged virtual environment",
       {E::text("c/CACHEDIR.TAG", kTag), E::text("c/pyvenv.cfg", "home = /usr")},
       "c",
       kNone},
      {"tagged, pyvenv.cfg a folder",
       {E::text("c/CACHEDIR.TAG", kTag), E::dir("c/pyvenv.cfg")},
       "c",
       kNone},
      {"tagged, pyvenv.cfg a dangling link",
       {E::text("c/CACHEDIR.TAG", kTag), E::symlink("c/pyvenv.cfg", "nowhere")},
       "c",
       kNone},
      {"tag of 42 bytes", {E::text("c/CACHEDIR.TAG", kTag.substr(0, 42))}, "c", kNone},
      {"tag differing in its last byte",
       {E::text("c/CACHEDIR.TAG", tag_with(42, '6'))},
       "c",
       kNone},
      {"tag differing in case", {E::text("c/CACHEDIR.TAG", tag_with(0, 's'))}, "c", kNone},
      {"tag file a folder", {E::dir("c/CACHEDIR.TAG")}, "c", kNone},
      {"tag file a link to a tag",
       {E::text("real.tag", kTag), E::symlink("c/CACHEDIR.TAG", "../real.tag")},
       "c",
       kNone},
      {"tag name in another case", {E::text("c/cachedir.tag", kTag)}, "c", kNone},
      {"plain project folder",
       {E::text("p/src/main.rs", "fn main() {}"), E::dir("p/tmp")},
       "p",
       kNone},
  };
  for (const auto& r : rows) {
    // A fresh tree for each row, because many rows reuse f, c or p and leftover entries would add
    // marks or manifests to the next one.
    TempTree t;
    t.add(r.tree);
    const std::string folder = t.path(r.folder);
    EXPECT_EQ(detect_build_artifact(folder, folder.c_str()), r.want) << r.name;
    EXPECT_EQ(detect_from_names(folder), r.want) << r.name;
  }
}

TEST(BuildRules, UnreadableEntriesCountAsAbsent) {
  TempTree t{TreeEntry::text("c/CACHEDIR.TAG", kTag), TreeEntry::dir("locked/h"),
             TreeEntry::dir("locked/o"), TreeEntry::dir("locked/tmp"), TreeEntry::dir("locked/z")};
  const std::string tagged = t.path("c");
  const std::string locked = t.path("locked");
  // With mode 0 the tag is still listed under its name but cannot be opened, so its signature
  // cannot be checked.
  ASSERT_EQ(::chmod((tagged + "/CACHEDIR.TAG").c_str(), 0), 0);
  // Without search permission nothing inside can be looked up, so the four folders that would make
  // a compiler cache layout must not count.
  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);  // listable by its owner, not searchable by others
  // Root passes over permission bits and still reads the tag, so there the folder is detected. The
  // refusals can only be seen without those rights, hence the unprivileged run below.
  if (vorpane::testing::running_as_root()) {
    EXPECT_EQ(detect_build_artifact(tagged, tagged.c_str()).rule, BuildRule::kCachedirTag);
  }
  // The callback answers with a code that names the failing case: 1 for the unreadable tag, 2 for
  // the locked folder, 0 when neither was detected.
  const int status = vorpane::testing::run_unprivileged([&] {
    if (detect_build_artifact(tagged, tagged.c_str()).found) return 1;
    if (detect_build_artifact(locked, locked.c_str()).found) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vorpane::engine
