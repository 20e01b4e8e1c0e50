// The build-output finder. Every rule works on what the one walk listed, keyed by path text in
// hash maps, so the rules cost one pass over each list; nothing is examined again on disk but a
// cache-tagged folder and each build folder kept. Sizes and identical copies come from one
// duplicate scan over all build folders at once.
#include "clean/clean_find.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory_resource>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/home_dir.h"
#include "base/refusals.h"
#include "clean/eligibility.h"
#include "clean/git_runner.h"
#include "clean/main_checkouts.h"
#include "clean/project_git.h"
#include "core/duplicate_scan.h"
#include "core/handle.h"
#include "core/progress.h"
#include "core/skip_rules.h"
#include "core/walker.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/worker_threads.h"
#include "protection/build_rules.h"
#include "protection/protected.h"

namespace vorpane::engine {
namespace {

// A run goes through fixed stages: the roots are resolved, one walk yields candidates and project
// markers, the outermost candidates become build folders, and projects, sizes, duplicate sets,
// eligibility and git answers are added to them. The findings refer to one another by index: a
// folder to its root, project and set, a set to its folders. A stage that reorders a list must
// therefore renumber or rebuild what points into it. Errors and cancels end the run early, and the
// caller receives findings only from a run that succeeded.
std::atomic<CleanStageHook> g_stage_hook{nullptr};

// The hook is loaded once into a local, so clearing it from another thread between the test and
// the call cannot lead to a call through null.
void at_stage(CleanStage stage, std::string_view item = {}) {
  if (const CleanStageHook hook = g_stage_hook.load(std::memory_order_relaxed)) hook(stage, item);
}

}  // namespace

void set_clean_stage_hook_for_test(CleanStageHook hook) {
  g_stage_hook.store(hook, std::memory_order_relaxed);
}

// A path is within itself. The character after the root must be a slash, so "/a/bc" is not within
// "/a/b"; a root that already ends in a slash, such as "/", needs no further one.
bool path_within(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  if (path.size() == root.size()) return true;
  return root.ends_with('/') || path[root.size()] == '/';
}

// Orders "/" before any other character, so a folder is followed directly by its whole subtree.
// Plain byte order would put "/a/b-x" between "/a/b" and "/a/b/c", since "-" is less than "/", and
// accept_candidates, which compares with the last kept folder alone, would then miss nesting.
bool path_tree_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

namespace {

namespace pf = vorpane::platform;

// The is_transparent mark, together with std::equal_to<>, lets the maps be searched with a
// string_view without building a string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

constexpr std::string_view kCachedirTagName = "CACHEDIR.TAG";
// Bounds how many folders one build_folder_of lookup remembers. A deeper path is still resolved,
// but the folders beyond this count are not stored.
constexpr std::size_t kMemoDepth = 32;

// A folder that one rule named. Several rules may name the same folder, so the list can hold a
// path more than once until accept_candidates thins it.
struct Candidate {
  std::string path;
  BuildRule rule = BuildRule::kName;
};

// Where a rule stands when two rules name one folder: the order detect_build_artifact tries them.
int rule_rank(BuildRule rule) {
  switch (rule) {
    case BuildRule::kName:
      return 0;
    case BuildRule::kBesideManifest:
      return 1;
    case BuildRule::kZigCache:
      return 2;
    case BuildRule::kXcodeDerivedData:
      return 3;
    case BuildRule::kCachedirTag:
      return 4;
  }
  return 5;
}

bool is_version_control_name(std::string_view name) {
  return std::find(kVersionControlStores.begin(), kVersionControlStores.end(), name) !=
         kVersionControlStores.end();
}

// The names the walk passes over: build folder names, version-control stores, credential stores.
std::vector<std::string> excluded_names() {
  // Passing over a build folder name is also how such a folder is found: the walk reports it as an
  // excluded skip, and walk_and_apply_rules turns that skip into a candidate. The version-control
  // names likewise mark their parent folder.
  std::vector<std::string> names;
  names.reserve(kBuildDirNames.size() + kVersionControlStores.size() +
                std::size(kCredentialStoreNames));
  for (const std::string_view n : kBuildDirNames) names.emplace_back(n);
  for (const std::string_view n : kVersionControlStores) names.emplace_back(n);
  for (const char* n : kCredentialStoreNames) names.emplace_back(n);
  return names;
}

// Larger comes first, and equal sizes fall back to the path, so the order does not depend on how
// the hash maps happened to be iterated.
bool less_by_bytes_then_path(std::uint64_t a_bytes, std::string_view a_path, std::uint64_t b_bytes,
                             std::string_view b_path) {
  if (a_bytes != b_bytes) return a_bytes > b_bytes;
  return a_path < b_path;
}

// Carries one run: call run once, then take if it returned kOk. The config is held by reference
// and must outlive the finder.
class Finder {
 public:
  explicit Finder(const CleanConfig& config) : config_(config) {}

  // The order matters. Projects need the accepted folders, totals need the measured sizes, and the
  // eligibility checks hold pointers into the folder list, so they start after its last sort. The
  // time is read once, so the checks judge age against the same moment.
  ErrorCode run() {
    CleanFindings& f = findings_;
    f.generated_at = config_.now ? *config_.now : pf::unix_seconds();
    f.older_than_s = config_.older_s;
    check_roots();
    set_main_roots();
    if (const ErrorCode e = walk_and_apply_rules(); e != err::kOk) return e;
    accept_candidates();
    gather_projects();
    if (const ErrorCode e = measure(); e != err::kOk) return e;
    order_sets_and_projects();
    if (const ErrorCode e = check_eligibility(); e != err::kOk) return e;
    return ask_git();
  }

  CleanFindings take() { return std::move(findings_); }

 private:
  // Without a progress board there is nothing to cancel through, so the run goes to its end.
  bool cancelled() const { return config_.progress != nullptr && config_.progress->cancelled(); }

  void check_roots() {
    std::vector<CleanRoot>& roots = findings_.roots;
    roots.reserve(config_.roots.size());
    for (const std::string& given : config_.roots) {
      CleanRoot& r = roots.emplace_back();
      r.given = given;
      // Stands in until the path is resolved, so a root that cannot be read still shows a path
      // beside its error.
      r.path = given;
      const std::optional<std::string> real = pf::realpath_alloc_z(given);
      if (!real || real->empty()) {
        r.error = refusal_reason(Refusal::kCannotBeRead);
        continue;
      }
      r.path.assign(pf::trim_trailing_slashes(*real));
      const pf::FileStat st = pf::posix_stat(r.path.c_str(), false);
      if (!st.ok) {
        r.error = refusal_reason(Refusal::kCannotBeRead);
      } else if (!st.is_dir()) {
        r.error = refusal_reason(Refusal::kNotAFolder);
      }
    }
    // A snapshot from before the nesting test, so a root refused in this loop still counts as a
    // container for others. Of two equal roots the earlier one stays: for indices 0 and 1, only 1
    // meets b < a.
    std::vector<bool> usable(roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) usable[i] = roots[i].error.empty();
    for (std::size_t a = 0; a < roots.size(); ++a) {
      if (!usable[a]) continue;
      for (std::size_t b = 0; b < roots.size(); ++b) {
        if (a == b || !usable[b]) continue;
        const std::string& pa = roots[a].path;
        const std::string& pb = roots[b].path;
        if ((pa == pb && b < a) || (pa != pb && path_within(pa, pb))) {
          roots[a].error = refusal_reason(Refusal::kInsideAnotherRoot);
          break;
        }
      }
    }
  }

  // Given main roots are used as they stand. Without any, the default is "work" below the home
  // folder, and without a home folder the list stays empty.
  void set_main_roots() {
    if (!config_.main_roots.empty()) {
      findings_.main_roots = config_.main_roots;
      return;
    }
    const char* home = home_dir();
    if (home == nullptr) return;
    findings_.main_roots.push_back(pf::join_path(pf::trim_trailing_slashes(home), "work"));
  }

  // The index of the first usable root that holds path.
  std::optional<std::uint64_t> root_of(std::string_view path) const {
    // Usable roots do not lie inside one another, so the first match is the sole one. A root whose
    // walk failed has an error by then and matches nothing.
    for (std::size_t i = 0; i < findings_.roots.size(); ++i) {
      const CleanRoot& r = findings_.roots[i];
      if (r.error.empty() && path_within(path, r.path)) return i;
    }
    return std::nullopt;
  }

  // Owns the walk state, so it is released whichever code the overload below returns. What
  // outlives the walk, the candidates and the markers, is therefore stored as copied strings, not
  // as views.
  ErrorCode walk_and_apply_rules() {
    WalkState state;
    const ErrorCode e = walk_and_apply_rules(state);
    walk_state_deinit(state);
    return e;
  }

  // The passes depend on each other: the first file pass records manifests before the folder pass
  // looks for them, and the folder pass creates the layout records that the second file pass adds
  // to.
  ErrorCode walk_and_apply_rules(WalkState& state) {
    WalkOptions& o = state.options;
    o.progress = config_.progress;
    o.excluded_names = excluded_names();
    o.threads = walk_worker_count(config_.threads);
    o.include_hidden = true;
    o.same_volume = true;
    o.skip_library_folders = true;
    o.skip_library_packages = true;
    // A cache tag is recognised by its file in the walk's listing, so folders holding one have to
    // be walked.
    o.skip_cache_dirs = false;
    o.merge_same_files = false;
    o.analysis_mode = true;
    at_stage(CleanStage::kWalk);
    std::vector<std::string> paths;
    // Parallel to paths and codes, so a code finds its root again although roots with an error
    // were passed over. The pointers hold because the root list no longer grows.
    std::vector<CleanRoot*> walked;
    for (CleanRoot& r : findings_.roots) {
      if (!r.error.empty()) continue;
      paths.push_back(r.path);
      walked.push_back(&r);
    }
    std::vector<ErrorCode> codes(paths.size(), err::kOk);
    if (const ErrorCode e = walk_roots(state, paths, codes)) return e;
    for (std::size_t i = 0; i < walked.size(); ++i) {
      // One root's failure is noted on that root and does not end the run.
      if (codes[i] != err::kOk) walked[i]->error = error_name(codes[i]);
    }
    if (const ErrorCode e = walk_collect(state); e != err::kOk) return e;

    TextMap<LayoutMarks> layouts;
    // Files: cache tags and manifests.
    for (const WalkEntry& e : state.entries) {
      const std::string_view path = e.path_view();
      const std::optional<std::string_view> parent = pf::parent_folder(path);
      if (!parent) continue;
      const std::string_view name = pf::last_path_component(path);
      // The file name is just a hint: detection must confirm the tag on disk. A folder that
      // detection assigns to another rule is not added here.
      if (name == kCachedirTagName) {
        char buf[pf::kPathBufSize];
        if (pf::join_path_buf(buf, *parent) == err::kOk) {
          const pf::FileStat st = pf::posix_stat(buf, false);
          if (st.ok && st.is_dir()) {
            const BuildDetection d = detect_build_artifact(*parent, buf);
            if (d.found && d.rule == BuildRule::kCachedirTag) {
              candidates_.push_back({std::string(*parent), BuildRule::kCachedirTag});
            }
          }
        }
      }
      if (const std::optional<MarkerBits> bit = find_manifest(name)) mark(*parent, *bit);
    }
    // Skipped places: the roots' counts, version-control stores and build folder names.
    for (const WalkSkip& s : state.skips) {
      const std::string_view path = s.path_view();
      const std::optional<std::uint64_t> root = root_of(path);
      if (!root) continue;
      CleanRoot& r = findings_.roots[*root];
      // These comparisons rely on the order of the SkipReason values: up to kPartial counts as
      // unreadable, from there up to kCredentials as left out. A value inserted among them changes
      // the counts.
      if (s.reason <= static_cast<std::uint8_t>(SkipReason::kPartial)) {
        ++r.unreadable;
      } else if (s.reason <= static_cast<std::uint8_t>(SkipReason::kCredentials) ||
                 s.reason == static_cast<std::uint8_t>(SkipReason::kTrash)) {
        ++r.left_out;
      } else if (s.reason == static_cast<std::uint8_t>(SkipReason::kExcluded)) {
        const std::string_view name = pf::last_path_component(path);
        if (is_version_control_name(name)) {
          if (const std::optional<std::string_view> parent = pf::parent_folder(path)) {
            mark(*parent, kVersionControlMarker);
          }
        } else if (is_build_dir_name(name)) {
          candidates_.push_back({std::string(path), BuildRule::kName});
        }
      }
    }
    // Folders: layout markers among subfolders, "target" and ".build" beside their manifests.
    for (const WalkFolder& folder : state.folders) {
      const std::string_view path = folder.path_view();
      const std::optional<std::string_view> parent = pf::parent_folder(path);
      if (!parent) continue;
      const std::string_view name = pf::last_path_component(path);
      // Indexing creates the record here on purpose, while the later file pass uses find, so a
      // folder with marker files but no marker subfolders gets no record.
      if (const std::optional<std::uint32_t> bit = build_layout_marker(name)) {
        layouts[std::string(*parent)].folders |= *bit;
      }
      for (const BesideManifestRule& rule : kBesideManifestRules) {
        if (rule.folder_name != name) continue;
        const auto it = markers_.find(*parent);
        if (it == markers_.end()) continue;
        for (const std::string_view manifest : rule.manifests) {
          // A manifest without a bit yields 0, which matches nothing. One match is enough, hence
          // the break.
          if ((it->second & find_manifest(manifest).value_or(0)) != 0) {
            candidates_.push_back({std::string(path), BuildRule::kBesideManifest});
            break;
          }
        }
      }
    }
    // Files again: layout markers among files, only in folders that have marker subfolders.
    for (const WalkEntry& e : state.entries) {
      const std::string_view path = e.path_view();
      const std::optional<std::uint32_t> bit = build_layout_marker(pf::last_path_component(path));
      if (!bit) continue;
      const std::optional<std::string_view> parent = pf::parent_folder(path);
      if (!parent) continue;
      const auto it = layouts.find(*parent);
      if (it != layouts.end()) it->second.files |= *bit;
    }
    // The map's order is arbitrary, which does no harm because accept_candidates sorts the list.
    for (const auto& [folder, marks] : layouts) {
      const BuildDetection d = build_layout_match(marks);
      if (d.found) candidates_.push_back({folder, d.rule});
    }
    return err::kOk;
  }

  // Bits add up, so a folder can carry several manifests and a version-control store at once.
  // Searching first avoids building a string for a folder already known.
  void mark(std::string_view folder, MarkerBits bit) {
    const auto it = markers_.find(folder);
    if (it != markers_.end()) {
      it->second |= bit;
    } else {
      markers_.emplace(std::string(folder), bit);
    }
  }

  // Candidates in path order, each folder directly before what lies below it; the outermost
  // folder of each nest is kept.
  void accept_candidates() {
    // Entries for one path are ordered by rank. The first gives the folder its rule, and the rest
    // are dropped below because a path is within itself.
    std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
      if (a.path != b.path) return path_tree_less(a.path, b.path);
      return rule_rank(a.rule) < rule_rank(b.rule);
    });
    // A view into candidates_, which stays unchanged during the loop. It moves on only when a
    // folder is kept: from "/p/target", "/p/target/debug/out" and "/p/target-x" the first and
    // third stay, while a candidate that is a root itself is passed over without hiding what lies
    // below it.
    std::optional<std::string_view> last;
    for (const Candidate& c : candidates_) {
      if (last && path_within(c.path, *last)) continue;
      const std::optional<std::uint64_t> root = root_of(c.path);
      if (!root || findings_.roots[*root].path == c.path) continue;
      const pf::FileStat st = pf::posix_stat(c.path.c_str(), false);
      if (!st.ok || !st.is_dir()) continue;
      BuildDir& d = findings_.build_dirs.emplace_back();
      d.path = c.path;
      d.kind.assign(pf::last_path_component(c.path));
      d.root = *root;
      // The device and inode identify the folder that was found; hand_to_trash compares them just
      // before a move to notice a replacement.
      d.device = st.dev;
      d.inode = st.ino;
      d.rule = c.rule;
      d.complete = 1;
      last = c.path;
    }
  }

  // The nearest proper ancestor of path, up to and including root, that is a project folder.
  std::optional<std::string_view> nearest_marked_ancestor(std::string_view path,
                                                          std::string_view root) const {
    // Starting at the parent keeps a folder from being its own ancestor. The result is a view into
    // path, so it lives no longer than that text.
    std::optional<std::string_view> cur = pf::parent_folder(path);
    while (cur && path_within(*cur, root)) {
      const auto it = markers_.find(*cur);
      if (it != markers_.end() && it->second != 0) return cur;
      if (*cur == root) break;
      cur = pf::parent_folder(*cur);
    }
    return std::nullopt;
  }

  // Returns the project's position in findings_.projects, adding it on first sight, so build
  // folders with the same owner share one entry.
  std::uint64_t project_get_or_add(std::string_view path, std::uint64_t root) {
    const auto found = project_index_.find(path);
    if (found != project_index_.end()) return found->second;
    Project p;
    p.path = path;
    p.root = root;
    // Must stay a find: gather_projects calls this while iterating markers_, and an insertion by
    // indexing could rehash the map under that loop.
    const auto it = markers_.find(path);
    const MarkerBits bits = it == markers_.end() ? 0 : it->second;
    if ((bits & kVersionControlMarker) != 0) p.markers.push_back(".git");
    // Bit i stands for kManifestNames[i], so the marker bits and that list have to keep the same
    // order.
    for (std::size_t i = 0; i < kManifestNames.size(); ++i) {
      if ((bits & (MarkerBits{1} << i)) != 0) p.markers.push_back(kManifestNames[i]);
    }
    findings_.projects.push_back(std::move(p));
    const std::uint64_t index = findings_.projects.size() - 1;
    project_index_.emplace(std::string(path), index);
    return index;
  }

  // Owners of build folders are added first, then marked folders that own none, so a project
  // without build output is listed too.
  void gather_projects() {
    for (BuildDir& d : findings_.build_dirs) {
      if (const auto owner = nearest_marked_ancestor(d.path, findings_.roots[d.root].path)) {
        d.project = project_get_or_add(*owner, d.root);
      }
    }
    TextSet build_paths;
    for (const BuildDir& d : findings_.build_dirs) build_paths.insert(d.path);
    for (const auto& [folder, bits] : markers_) {
      const std::optional<std::uint64_t> root = root_of(folder);
      if (!root) continue;
      const std::string_view root_path = findings_.roots[*root].path;
      // A manifest below another project folder belongs to that project; a folder with its own
      // version-control store is always a project of its own.
      if ((bits & kVersionControlMarker) == 0 && nearest_marked_ancestor(folder, root_path)) {
        continue;
      }
      // A marked folder below a build folder is part of the output, such as an unpacked dependency
      // with its own manifest, and not a project.
      if (inside_build_folder(folder, root_path, build_paths)) continue;
      project_get_or_add(folder, *root);
    }
  }

  static bool inside_build_folder(std::string_view folder, std::string_view root,
                                  const TextSet& build_paths) {
    std::optional<std::string_view> cur = pf::parent_folder(folder);
    while (cur && path_within(*cur, root)) {
      if (build_paths.find(*cur) != build_paths.end()) return true;
      if (*cur == root) break;
      cur = pf::parent_folder(*cur);
    }
    return false;
  }

  // The keys are views into the path strings of build_dirs. Sorting that list moves the strings
  // and changes the positions, so the index has to be rebuilt after each reorder.
  void rebuild_index() {
    dir_index_.clear();
    dir_index_.reserve(findings_.build_dirs.size());
    for (std::size_t i = 0; i < findings_.build_dirs.size(); ++i) {
      dir_index_.emplace(findings_.build_dirs[i].path, i);
    }
  }

  // The build folder that is path or holds it, remembering the answer for the folders passed.
  std::optional<std::size_t> build_folder_of(
      std::string_view path, bool self_counts,
      std::unordered_map<std::string_view, std::optional<std::size_t>>& memo) {
    // Folders and skipped places may be the build folder itself, so they are looked up first.
    // Files pass false and start at their parent.
    if (self_counts) {
      const auto it = dir_index_.find(path);
      if (it != dir_index_.end()) return it->second;
    }
    std::string_view passed[kMemoDepth];
    std::size_t n = 0;
    std::optional<std::size_t> answer;
    std::optional<std::string_view> cur = pf::parent_folder(path);
    while (cur) {
      // A remembered nullopt is an answer too: it says that no build folder lies above and ends
      // the climb.
      if (const auto m = memo.find(*cur); m != memo.end()) {
        answer = m->second;
        break;
      }
      if (const auto it = dir_index_.find(*cur); it != dir_index_.end()) {
        answer = it->second;
        break;
      }
      if (n < kMemoDepth) passed[n++] = *cur;
      cur = pf::parent_folder(*cur);
    }
    // After a file in "/p/build/a/b", both "/p/build/a/b" and "/p/build/a" are remembered, so a
    // file in "/p/build/a/c" climbs one step before it hits the memo. The keys point into the
    // scan's own text.
    for (std::size_t i = 0; i < n; ++i) memo.emplace(passed[i], answer);
    return answer;
  }

  // Holds the scan result so that it is released on success and on error alike. With no build
  // folders there is nothing to scan.
  ErrorCode measure() {
    std::vector<BuildDir>& dirs = findings_.build_dirs;
    if (dirs.empty()) return err::kOk;
    ScanResult scan;
    const ErrorCode e = measure(scan);
    scan_result_deinit(scan);
    dir_index_.clear();
    return e;
  }

  ErrorCode measure(ScanResult& scan) {
    std::vector<BuildDir>& dirs = findings_.build_dirs;
    ScanConfig& c = scan.config;
    c.min_size = 1;
    c.max_size = 0;
    c.quick_bytes = 4096;
    for (const char* n : kCredentialStoreNames) c.excludes.emplace_back(n);
    c.overlap_pair_cap = 500;
    c.progress_board = config_.progress;
    c.threads = config_.threads;
    c.include_hidden = 1;
    c.use_sha256 = 0;
    c.use_default_excludes = 0;
    c.same_volume = 1;
    c.skip_app_libraries = 1;
    c.analyze_dirs = 1;
    // These roots do not overlap, because accept_candidates kept just the outermost folder of each
    // nest.
    std::vector<std::string> roots;
    roots.reserve(dirs.size());
    for (const BuildDir& d : dirs) roots.push_back(d.path);
    at_stage(CleanStage::kMeasure);
    if (const ErrorCode e = run_duplicate_scan(scan, roots); e != err::kOk) return e;
    // The scan ends its board in "done"; the run is not done until the checks and git are.
    if (config_.progress != nullptr) config_.progress->phase.store(5, std::memory_order_relaxed);

    rebuild_index();
    std::unordered_map<std::string_view, std::optional<std::size_t>> memo;
    for (const WalkEntry& e : scan.entries) {
      const std::optional<std::size_t> i = build_folder_of(e.path_view(), false, memo);
      if (!i) continue;
      BuildDir& d = dirs[*i];
      // An entry flagged as the same file adds neither count nor bytes, so shared data is not
      // summed twice, but its time still counts towards the newest.
      if (!e.same_file) {
        ++d.files;
        d.bytes += e.alloc_size;
        d.logical_bytes += e.size;
        if (e.link_count >= 2) d.hardlinked_bytes += e.alloc_size;
      }
      d.newest_mtime = d.newest_mtime ? std::max(*d.newest_mtime, e.mtime) : e.mtime;
    }
    // Each folder's own blocks are space the build output takes too, as du counts them.
    for (const WalkFolder& f : scan.folders) {
      if (const auto i = build_folder_of(f.path_view(), true, memo)) dirs[*i].bytes += f.alloc_size;
    }
    for (const WalkSkip& s : scan.skips) {
      // Credential stores and excluded names were passed over on purpose. Other skips mean part of
      // the tree went unmeasured, so the folder is marked incomplete.
      if (s.reason == static_cast<std::uint8_t>(SkipReason::kCredentials) ||
          s.reason == static_cast<std::uint8_t>(SkipReason::kExcluded)) {
        continue;
      }
      if (const auto i = build_folder_of(s.path_view(), true, memo)) dirs[*i].complete = 0;
    }
    // The remembered answers are positions in the list as it was before the sort below.
    memo.clear();

    // Largest first; the projects keep pointing at the same folders, the index is rebuilt.
    std::sort(dirs.begin(), dirs.end(), [](const BuildDir& a, const BuildDir& b) {
      return less_by_bytes_then_path(a.bytes, a.path, b.bytes, b.path);
    });
    rebuild_index();
    if (!scan.folder_analysis_present) return err::kOk;
    for (const FolderSet& set : scan.folder_analysis.sets) {
      std::vector<std::uint64_t> members;
      for (const FolderSetMember& m : set.members) {
        // A set may name folders inside a build folder. Those are not in the index and drop out,
        // and fewer than two remaining members make no set.
        const auto it = dir_index_.find(m.path);
        if (it != dir_index_.end()) members.push_back(it->second);
      }
      if (members.size() < 2) continue;
      std::sort(members.begin(), members.end(),
                [&dirs](std::uint64_t a, std::uint64_t b) { return dirs[a].path < dirs[b].path; });
      DuplicateSet& out = findings_.duplicate_sets.emplace_back();
      out.kind = dirs[members.front()].kind;
      std::uint64_t sum = 0;
      bool mixed = false;
      for (const std::uint64_t i : members) {
        const BuildDir& d = dirs[i];
        mixed = mixed || d.kind != dirs[members.front()].kind;
        out.bytes_each = std::max(out.bytes_each, d.bytes);
        out.files_each = std::max(out.files_each, d.files);
        sum += d.bytes;
      }
      if (mixed) out.kind = "mixed";
      // One copy has to stay, and the largest is taken as that copy: sizes of 100, 100 and 90 give
      // 290 - 100 = 190.
      out.reclaimable = sum - out.bytes_each;
      out.members = std::move(members);
    }
    return err::kOk;
  }

  void order_sets_and_projects() {
    CleanFindings& f = findings_;
    // Reading members.front() relies on measure having stored sets of at least two members. Set
    // numbers are given to the folders after this sort, since they are positions in the sorted
    // list.
    std::stable_sort(f.duplicate_sets.begin(), f.duplicate_sets.end(),
                     [](const DuplicateSet& a, const DuplicateSet& b) {
                       if (a.reclaimable != b.reclaimable) return a.reclaimable > b.reclaimable;
                       return a.members.front() < b.members.front();
                     });
    for (std::size_t s = 0; s < f.duplicate_sets.size(); ++s) {
      for (const std::uint64_t i : f.duplicate_sets[s].members) f.build_dirs[i].duplicate_set = s;
    }
    for (const BuildDir& d : f.build_dirs) {
      CleanRoot& r = f.roots[d.root];
      ++r.build_dirs;
      r.bytes += d.bytes;
      r.files += d.files;
      if (d.project) {
        Project& p = f.projects[*d.project];
        ++p.build_dirs;
        p.build_bytes += d.bytes;
      }
    }
    // Sorts positions instead of the projects, so the old numbers remain known. If order is {2, 0,
    // 1}, old project 2 becomes 0, and new_index is {1, 2, 0}, through which the folders are
    // renumbered.
    std::vector<std::uint64_t> order(f.projects.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&f](std::uint64_t a, std::uint64_t b) {
      const Project& pa = f.projects[a];
      const Project& pb = f.projects[b];
      return less_by_bytes_then_path(pa.build_bytes, pa.path, pb.build_bytes, pb.path);
    });
    std::vector<std::uint64_t> new_index(order.size());
    std::vector<Project> sorted;
    sorted.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      new_index[order[i]] = i;
      sorted.push_back(std::move(f.projects[order[i]]));
    }
    f.projects = std::move(sorted);
    for (BuildDir& d : f.build_dirs) {
      if (d.project) d.project = new_index[*d.project];
    }
    // Its positions are those from before the sort.
    project_index_.clear();
  }

  // Each folder's check walks its tree again; the checks share nothing, so they run on the walk's
  // worker count. Folders are taken in order, one at a time under a lock that also covers the
  // stage hook and the cancel test: after a cancel no further folder is begun, and the checks
  // already under way end before the run does.
  ErrorCode check_eligibility() {
    std::vector<BuildDir>& dirs = findings_.build_dirs;
    if (dirs.empty()) return err::kOk;
    std::mutex mu;
    std::size_t next = 0;
    bool stop = false;
    const auto body = [&](std::size_t) {
      for (;;) {
        // The list is not resized while the workers run, so the pointer stays good outside the
        // lock, and a worker writes to the folder it took and to no other.
        BuildDir* d = nullptr;
        {
          const std::lock_guard lock(mu);
          if (stop || next == dirs.size()) return;
          d = &dirs[next++];
          // Comes before the cancel test, so a cancel raised by the hook stops this very folder.
          at_stage(CleanStage::kEligibility, d->path);
          if (cancelled()) {
            stop = true;
            return;
          }
        }
        clean_check_eligible(d->trash, std::pmr::new_delete_resource(), config_,
                             findings_.generated_at, *d);
      }
    };
    const std::size_t workers =
        std::min<std::size_t>(walk_worker_count(config_.threads), dirs.size());
    if (!pf::run_workers(workers, body)) return err::kOutOfMemory;
    // A cancel that arrives after the last folder was handed out is not seen here; ask_git tests
    // for it next.
    return stop ? err::kCancelled : err::kOk;
  }

  // Git is optional: if the probe finds no version, the run still succeeds and the projects have
  // no git answer. The catalogue of main checkouts and the repository cache are made once and
  // shared by the projects.
  ErrorCode ask_git() {
    GitRunner runner;
    git_runner_prepare(runner, config_.git_program,
                       config_.progress != nullptr ? &config_.progress->cancel : nullptr);
    findings_.git_version = git_probe(runner);
    // Tested before the version, because a cancel can cut the probe short and would otherwise pass
    // for a machine without git.
    if (cancelled()) return err::kCancelled;
    if (!findings_.git_version) return err::kOk;
    std::vector<MainCheckout> catalogue;
    for (const std::string& main_root : findings_.main_roots) {
      // A main root that cannot be resolved is left out of the catalogue without failing the run.
      if (const std::optional<std::string> real = pf::realpath_alloc_z(main_root)) {
        git_find_main_checkouts(catalogue, *real, 0);
      }
    }
    GitRepoCache cache;
    for (Project& p : findings_.projects) {
      at_stage(CleanStage::kGit, p.path);
      if (cancelled()) return err::kCancelled;
      ProjectGit git;
      git_inspect_project(git, runner, p.path, catalogue, cache);
      // A cancel ends the running git, which leaves this project's answer unfinished.
      if (cancelled()) return err::kCancelled;
      p.git = std::move(git);
    }
    return err::kOk;
  }

  const CleanConfig& config_;
  CleanFindings findings_;
  std::vector<Candidate> candidates_;
  // For a folder, the manifests and version-control stores found directly in it; a folder with any
  // bit set can own build folders.
  TextMap<MarkerBits> markers_;
  TextMap<std::uint64_t> project_index_;
  std::unordered_map<std::string_view, std::size_t> dir_index_;
};

}  // namespace

// The caller's findings are replaced only on kOk, so an error or a cancel leaves them as they
// were. Running out of memory becomes an error code here, while other exceptions pass through.
ErrorCode clean_find_run(CleanFindings& findings, const CleanConfig& config) {
  try {
    Finder finder(config);
    const ErrorCode e = finder.run();
    if (e == err::kOk) findings = finder.take();
    return e;
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
}

}  // namespace vorpane::engine
