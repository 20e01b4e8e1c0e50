// Folder digests, identical folder sets and overlapping folders (see folder_analysis.h).
#include "core/folder_analysis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/sha256.h"
#include "core/roots.h"
#include "core/skip_rules.h"
#include "platform/path_text.h"

namespace vorpane::engine {

namespace {

// Turns the flat lists of a folder walk into a tree, gives each completely read folder a digest of
// its contents, and reports sets of identical folders and pairs that overlap in part. Analyzer
// holds the shared state, and its run method fixes the order of the stages: building nodes, laying
// out subtrees, digesting from the leaves up, grouping equal digests, then comparing pairs. Each
// stage reads fields the earlier ones filled in. Results go into the caller's FolderAnalysis,
// whose arena owns the reported paths; compute_dir_signatures clears them again when a stage
// fails.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// One below kNone. With at most this many items the highest index is 4,294,967,293, so neither an
// index nor a count held in 32 bits can be mistaken for kNone.
constexpr std::uint64_t kMaxCount = 4'294'967'294ULL;
// Starts every folder's byte stream with 15 bytes, the 14 characters and the NUL. Changing the
// text changes all folder digests.
constexpr char kDigestTag[] = "vorpane-dir-v1";  // fed with its terminating NUL
// How much higher than its parents' share a pair's share must be to be listed beside them. With
// parents at 0.89 a child pair at 0.90 is dropped, and one at 0.95 stays.
constexpr double kParentShareMargin = 0.02;

// One folder of the tree. Its index in Analyzer::nodes follows path order, so a smaller number
// means a lower path, which later sorts rely on. build_nodes sets skipped_entries to the folder's
// own count and digest_nodes adds those of the subfolders; files_count, bytes and newest_mtime
// also cover the whole subtree once digest_nodes has run. walk_incomplete concerns this level
// alone, complete the whole subtree. The digest is meaningful only while complete is true, and
// newest_mtime stays at its minimum in a subtree without files.
struct Node {
  std::string_view path;
  std::vector<std::uint32_t> children;
  std::vector<std::uint32_t> files;  // entry numbers, by path
  std::vector<std::uint32_t> links;  // link numbers, by path
  std::uint32_t parent = kNone;
  std::uint64_t skipped_entries = 0;
  std::uint64_t files_count = 0;
  std::uint64_t bytes = 0;
  std::int64_t newest_mtime = std::numeric_limits<std::int64_t>::min();
  bool walk_incomplete = false;
  bool in_vcs = false;
  bool complete = false;
  Digest digest{};
  std::uint32_t subtree_start = 0;
  std::uint32_t group_rep = kNone;  // the digest group's representative, when it has 2 or more
  std::uint32_t group_count = 0;
};

using ContentKey = std::array<std::uint8_t, 33>;

// Hashes the eight bytes after the tag, mixed with the tag itself. They are copied with memcpy
// because they start at an odd offset, where a direct 64-bit read could be misaligned. Equality
// still compares all 33 bytes.
struct ContentKeyHash {
  std::size_t operator()(const ContentKey& k) const {
    std::uint64_t h;
    std::memcpy(&h, k.data() + 1, sizeof h);
    return std::hash<std::uint64_t>()(h ^ k[0]);
  }
};

// Compares whole path components, so "/p/.git/objects" matches and "/p/.github" does not. The
// folder named ".git" counts as well as everything below it.
bool in_version_control(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == ".git" || part == ".svn" || part == ".hg") return true;
    start = end + 1;
  }
  return false;
}

// Writes the lowest byte first whatever the machine's byte order, so digests agree between
// platforms: 258 becomes 02 01 followed by six zero bytes.
void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The 33 bytes a file contributes: its content digest, else its identity.
// representatives: walk_representatives of the entries.
ContentKey content_key(std::span<const WalkEntry> entries,
                       const std::unordered_map<std::uint32_t, std::uint32_t>& representatives,
                       const FullDigests* digests, std::uint32_t index) {
  // An entry marked same_file is swapped for its representative before the digest lookup, so all
  // names of one file produce the same key even if only the representative was hashed. An entry
  // the map does not hold keeps its own number.
  const WalkEntry* e = &entries[index];
  if (e->same_file) {
    const auto it = representatives.find(index);
    if (it != representatives.end()) {
      index = it->second;
      e = &entries[index];
    }
  }
  ContentKey key{};
  if (const std::uint8_t* d = digests != nullptr ? digests->find(index) : nullptr) {
    key[0] = 'H';
    std::memcpy(key.data() + 1, d, kDigestBytes);
  } else {
    // Without a digest the content is unknown, so volume and file id stand in for it and the last
    // 16 bytes stay zero. The different tag keeps such a key from ever equalling a digest key.
    // Folders holding different unhashed files therefore do not count as identical merely because
    // the names agree.
    key[0] = 'U';
    put_u64(key.data() + 1, e->volume_serial);
    put_u64(key.data() + 9, e->file_id);
  }
  return key;
}

// BLAKE3 or SHA-256 over one folder's byte stream.
class DigestStream {
 public:
  // Exactly one of the two hashers is created here and the other stays empty; the methods tell the
  // algorithm from whether sha_ holds a value.
  explicit DigestStream(bool sha256) {
    if (sha256) {
      sha_.emplace();
    } else {
      blake_.emplace();
    }
  }
  // Only the SHA-256 side can report a failure. Callers check this before feeding data and check
  // finish at the end, and digest_nodes turns either failure into kOutOfMemory.
  bool ok() const { return !sha_ || sha_->ok(); }
  void update(const void* data, std::size_t size) {
    if (sha_) {
      sha_->update(data, size);
    } else {
      blake_->update(data, size);
    }
  }
  void update_u64(std::uint64_t v) {
    std::uint8_t b[8];
    put_u64(b, v);
    update(b, 8);
  }
  bool finish(Digest& out) {
    if (sha_) return sha_->finish(out);
    out = blake_->finalize_whole();
    return true;
  }

 private:
  std::optional<PieceHasher> blake_;
  std::optional<Sha256> sha_;
};

// A file, subfolder or link of one folder, reduced to what sorting and digesting need. kind also
// selects which array index refers to, and its byte goes into the digest, so a file and a folder
// of the same name never look alike.
struct ChildEntry {
  std::string_view name;
  char kind;            // 'F', 'D' or 'L'
  std::uint32_t index;  // entry, node or link number
};

// Working state of one analysis. The spans and options are borrowed, and node paths point into the
// walk's own records, so the caller's arrays must outlive it. Methods depend on the order in run
// and are not meant to be called twice on one object.
struct Analyzer {
  Analyzer(std::span<const WalkEntry> e, std::span<const WalkFolder> f, std::span<const WalkLink> l,
           bool sha, const FolderAnalysisOptions& o, FolderAnalysis& a)
      : entries(e),
        representatives(walk_representatives(e)),
        folders(f),
        links(l),
        sha256(sha),
        options(o),
        out(a) {}

  std::span<const WalkEntry> entries;
  std::unordered_map<std::uint32_t, std::uint32_t> representatives;  // of the same-file entries
  std::span<const WalkFolder> folders;

  std::span<const WalkLink> links;
  bool sha256 = false;
  const FolderAnalysisOptions& options;
  FolderAnalysis& out;

  // Shared storage of entry i, when the scan found any.
  std::uint64_t storage_key_of(std::uint32_t i) const {
    // The storage records run parallel to the entries. If the sizes differ, they are treated as
    // absent: the key is 0 and links_outside answers false.
    return options.storage.size() == entries.size() ? options.storage[i].storage_key : 0;
  }
  bool links_outside(std::uint32_t i) const {
    return options.storage.size() == entries.size() && options.storage[i].links_outside;
  }

  std::vector<Node> nodes;
  std::vector<std::uint32_t> entry_node;  // per entry, kNone for none
  std::vector<std::uint32_t> preorder;
  std::vector<std::uint32_t> subtree_files;  // entry numbers in subtree file order

  // Results must not point into the walk's records, so each reported path is stored in the
  // result's arena first.
  std::string_view copy(std::string_view s) { return {out.arena.store(s), s.size()}; }

  // True when a's path is a proper ancestor of b's.
  bool ancestor(std::uint32_t a, std::uint32_t b) const {
    return path_inside(nodes[b].path, nodes[a].path);
  }

  // Sorts folder numbers by path, makes one node for each, then hangs folders, files and links
  // under the node of their parent path. Items whose parent was not walked get no parent; such
  // files keep kNone in entry_node and take no part in the analysis.
  ErrorCode build_nodes() {
    std::vector<std::uint32_t> order(folders.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return folders[a].path_view() < folders[b].path_view();
    });
    nodes.resize(folders.size());
    std::unordered_map<std::string_view, std::uint32_t> by_path;
    by_path.reserve(folders.size());
    std::vector<bool> mapped(folders.size(), false);
    for (std::uint32_t n = 0; n < order.size(); ++n) {
      const WalkFolder& f = folders[order[n]];
      Node& node = nodes[n];
      node.path = f.path_view();
      node.walk_incomplete = f.incomplete;
      node.skipped_entries = f.skipped_entries;
      node.in_vcs = in_version_control(node.path);
      // If a path occurs twice, only its first node enters the map. The duplicate keeps no parent,
      // children or files, so nothing is counted twice.
      mapped[n] = by_path.emplace(node.path, n).second;
    }
    const auto node_of = [&](std::string_view path) -> std::uint32_t {
      const std::optional<std::string_view> parent = platform::parent_folder(path);
      if (!parent) return kNone;
      const auto it = by_path.find(*parent);
      return it == by_path.end() ? kNone : it->second;
    };
    for (std::uint32_t n = 0; n < nodes.size(); ++n) {
      if (!mapped[n]) continue;
      const std::uint32_t p = node_of(nodes[n].path);
      // A folder that became its own parent would never be reached as a root by order_nodes.
      if (p == kNone || p == n) continue;
      nodes[n].parent = p;
      nodes[p].children.push_back(n);
    }
    entry_node.assign(entries.size(), kNone);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      const std::uint32_t p = node_of(entries[i].path_view());
      if (p == kNone) continue;
      entry_node[i] = p;
      nodes[p].files.push_back(i);
    }
    for (std::uint32_t i = 0; i < links.size(); ++i) {
      const std::uint32_t p = node_of(links[i].path_view());
      if (p != kNone) nodes[p].links.push_back(i);
    }
    // A skip for one of these two reasons leaves real content unread, so the folder holding the
    // skipped path is marked incomplete. digest_nodes later spreads that to all its ancestors.
    // Other reasons are passed over here.
    for (const WalkSkip& s : options.skips) {
      if (s.reason != static_cast<std::uint8_t>(SkipReason::kOtherVolume) &&
          s.reason != static_cast<std::uint8_t>(SkipReason::kAppLibrary)) {
        continue;
      }
      const std::uint32_t p = node_of(s.path_view());
      if (p != kNone) nodes[p].walk_incomplete = true;
    }
    // Files and links in name order, so that nothing below depends on the walk's order.
    for (Node& node : nodes) {
      std::sort(node.files.begin(), node.files.end(), [&](std::uint32_t a, std::uint32_t b) {
        return entries[a].path_view() < entries[b].path_view();
      });
      std::sort(node.links.begin(), node.links.end(), [&](std::uint32_t a, std::uint32_t b) {
        return links[a].path_view() < links[b].path_view();
      });
    }
    return err::kOk;
  }

  // Lays out the files so that each subtree is one contiguous range: a folder's own files first,
  // then each child's range. A folder with two files and a child with three gets start 0 and,
  // later, count 5; the child gets start 2 and count 3. An explicit stack replaces recursion, so
  // deep trees do not use up the call stack.
  void order_nodes() {
    preorder.reserve(nodes.size());
    subtree_files.reserve(entries.size());
    std::vector<std::uint32_t> stack;
    for (std::uint32_t r = 0; r < nodes.size(); ++r) {
      if (nodes[r].parent != kNone) continue;
      stack.push_back(r);
      while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        preorder.push_back(n);
        Node& node = nodes[n];
        node.subtree_start = static_cast<std::uint32_t>(subtree_files.size());
        subtree_files.insert(subtree_files.end(), node.files.begin(), node.files.end());
        // Pushed in reverse so that the lowest path is popped, and laid out, first.
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
          stack.push_back(*it);
        }
      }
    }
  }

  ErrorCode digest_nodes() {
    std::vector<ChildEntry> children;
    // Walking the preorder backwards meets every child before its parent, so the child's totals
    // and digest are final when the parent reads them.
    for (auto it = preorder.rbegin(); it != preorder.rend(); ++it) {
      Node& node = nodes[*it];
      node.complete = !node.walk_incomplete;
      children.clear();
      for (const std::uint32_t f : node.files) {
        const WalkEntry& e = entries[f];
        ++node.files_count;
        node.bytes += e.size;
        node.newest_mtime = std::max(node.newest_mtime, e.mtime);
        children.push_back({platform::last_path_component(e.path_view()), 'F', f});
      }
      for (const std::uint32_t c : node.children) {
        const Node& child = nodes[c];
        node.complete = node.complete && child.complete;
        node.skipped_entries += child.skipped_entries;
        node.files_count += child.files_count;
        node.bytes += child.bytes;
        node.newest_mtime = std::max(node.newest_mtime, child.newest_mtime);
        children.push_back({platform::last_path_component(child.path), 'D', c});
      }
      for (const std::uint32_t l : node.links) {
        children.push_back({platform::last_path_component(links[l].path_view()), 'L', l});
      }
      // Comes after the totals, which incomplete folders still need for the overlap report. Only
      // the digest is withheld, since a partly read folder could otherwise appear identical to
      // another.
      if (!node.complete) continue;
      // Files, subfolders and links are merged into one order by name, so the digest does not
      // depend on how the walk delivered them.
      std::sort(children.begin(), children.end(),
                [](const ChildEntry& a, const ChildEntry& b) { return a.name < b.name; });
      DigestStream d(sha256);
      if (!d.ok()) return err::kOutOfMemory;
      d.update(kDigestTag, sizeof kDigestTag);
      for (const ChildEntry& c : children) {
        // Each child adds its kind, the length of its name, the name and its content. The length
        // keeps neighbouring fields from running into each other. A file named "a" adds 1 + 8 + 1
        // + 33 = 43 bytes. The folder's own name is left out, so a renamed copy still matches; a
        // link counts by its target text and is not followed.
        d.update(&c.kind, 1);
        d.update_u64(c.name.size());
        d.update(c.name.data(), c.name.size());
        if (c.kind == 'D') {
          d.update(nodes[c.index].digest.data(), kDigestBytes);
        } else if (c.kind == 'F') {
          const ContentKey key = content_key(entries, representatives, options.digests, c.index);
          d.update(key.data(), key.size());
        } else {
          const WalkLink& l = links[c.index];
          d.update_u64(l.target_len);
          d.update(l.target, l.target_len);
        }
      }
      if (!d.finish(node.digest)) return err::kOutOfMemory;
    }
    return err::kOk;
  }

  // Files of the node's subtree, in subtree file order.
  std::span<const std::uint32_t> subtree(const Node& node) const {
    // Valid only after digest_nodes, because files_count must already include the subfolders for
    // the range to span the whole subtree.
    return std::span<const std::uint32_t>(subtree_files)
        .subspan(node.subtree_start, node.files_count);
  }

  // Works out how much space deleting copies would really free. Members are taken in path order,
  // and each distinct piece of storage is charged to the first member that uses it. set.members
  // must already be filled, parallel to members.
  void storage_classes(FolderSet& set, std::span<const std::uint32_t> members) {
    // Key: kind tag, volume, id (entry number for the third kind).
    struct StorageKey {
      std::uint8_t kind;
      std::uint64_t volume;
      std::uint64_t id;
      bool operator==(const StorageKey&) const = default;
    };
    struct StorageKeyHash {
      std::size_t operator()(const StorageKey& k) const {
        return std::hash<std::uint64_t>()(k.id * 0x9E3779B97F4A7C15ULL ^ k.volume ^ k.kind);
      }
    };
    // Picks the strongest evidence of shared storage: a storage key from the scan, else the file
    // id, else the entry's own number, which matches nothing but itself. The kind keeps equal
    // numbers from different sources apart.
    const auto key_of = [&](std::uint32_t i) -> StorageKey {
      const WalkEntry& e = entries[i];
      const std::uint64_t storage_key = storage_key_of(i);
      if (storage_key != 0) return {0, e.volume_serial, storage_key};
      if (e.file_id != 0) return {1, e.volume_serial, e.file_id};
      return {2, 0, i};
    };
    std::unordered_map<StorageKey, std::uint32_t, StorageKeyHash> classes;
    std::uint32_t counter = 0;
    std::uint64_t sum = 0;
    std::uint64_t largest = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
      FolderSetMember& member = set.members[m];
      bool any_own = false;
      bool any_aside = false;
      bool all_known = true;
      std::uint32_t smallest = kNone;
      for (const std::uint32_t f : subtree(nodes[members[m]])) {
        const WalkEntry& e = entries[f];
        // Empty files occupy no content worth reclaiming and would only blur the classes, so both
        // passes leave them out.
        if (e.size == 0) continue;
        if (links_outside(f)) {
          any_aside = true;
          continue;
        }
        any_own = true;
        const auto it = classes.find(key_of(f));
        if (it == classes.end()) {
          all_known = false;
        } else {
          smallest = std::min(smallest, it->second);
        }
      }
      // Every file with data already belongs to earlier members, so this one joins the lowest of
      // their classes and adds no exclusive bytes.
      if (any_own && all_known) {
        member.storage_class = smallest;
      } else if (!any_own && any_aside) {
        member.storage_class = 0;
      } else {
        member.storage_class = ++counter;
        for (const std::uint32_t f : subtree(nodes[members[m]])) {
          const WalkEntry& e = entries[f];
          if (e.size == 0 || links_outside(f)) continue;
          // try_emplace succeeds once per key, so two hard links inside one member, or storage an
          // earlier member already holds, are not charged again.
          if (classes.try_emplace(key_of(f), counter).second) member.exclusive_bytes += e.size;
        }
      }
      sum += member.exclusive_bytes;
      largest = std::max(largest, member.exclusive_bytes);
    }
    // One copy has to stay, and the one with the most exclusive bytes is assumed to. Members
    // charged 100, 60 and 0 bytes give 160 - 100 = 60.
    set.reclaimable = sum - largest;
  }

  void identical_sets() {
    std::vector<std::uint32_t> cands;
    for (std::uint32_t n = 0; n < nodes.size(); ++n) {
      const Node& node = nodes[n];
      // Folders without files are left out, or all empty folders would form one large set.
      // Version-control stores are left out too.
      if (node.complete && node.files_count > 0 && !node.in_vcs) cands.push_back(n);
    }
    // Equal digests together, each run in path order (node numbers follow paths).
    std::sort(cands.begin(), cands.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int c = std::memcmp(nodes[a].digest.data(), nodes[b].digest.data(), kDigestBytes);
      return c != 0 ? c < 0 : a < b;
    });
    std::vector<std::uint32_t> members;
    for (std::size_t i = 0; i < cands.size();) {
      std::size_t j = i + 1;
      while (j < cands.size() && nodes[cands[j]].digest == nodes[cands[i]].digest) ++j;
      if (j - i >= 2) {
        members.assign(cands.begin() + static_cast<std::ptrdiff_t>(i),
                       cands.begin() + static_cast<std::ptrdiff_t>(j));
        // Recorded even when the set itself is not reported, because candidate_list and
        // overlap_side use the group later. Members are in path order, so the representative is
        // the lowest path.
        for (const std::uint32_t m : members) {
          nodes[m].group_rep = members.front();
          nodes[m].group_count = static_cast<std::uint32_t>(members.size());
        }
        if (!held_by_parents(members)) report_set(members);
      }
      i = j;
    }
    std::sort(out.sets.begin(), out.sets.end(), [](const FolderSet& a, const FolderSet& b) {
      if (a.reclaimable != b.reclaimable) return a.reclaimable > b.reclaimable;
      return a.members.front().path < b.members.front().path;
    });
  }

  // True when the members' parents are themselves identical copies holding one member each, so
  // that the parents' set stands for this one.
  bool held_by_parents(std::span<const std::uint32_t> members) const {
    // If "/a" and "/b" are identical, the set of "/a/x" and "/b/x" adds nothing and is dropped.
    // "/a/x" and "/a/y" share one parent, which the duplicate test at the end finds, so their set
    // is reported.
    const std::uint32_t first_parent = nodes[members.front()].parent;
    if (first_parent == kNone) return false;
    std::vector<std::uint32_t> parents;
    for (const std::uint32_t m : members) {
      const std::uint32_t p = nodes[m].parent;
      if (p == kNone || !nodes[p].complete) return false;
      if (nodes[p].digest != nodes[first_parent].digest) return false;
      parents.push_back(p);
    }
    std::sort(parents.begin(), parents.end());
    return std::adjacent_find(parents.begin(), parents.end()) == parents.end();
  }

  void report_set(std::span<const std::uint32_t> members) {
    FolderSet set;
    const Node& first = nodes[members.front()];
    // Equal digests let the first member's file count and size speak for the whole set. Times and
    // skipped entries may differ between copies, so they are kept per member.
    set.files = first.files_count;
    set.bytes = first.bytes;
    std::memcpy(set.digest, first.digest.data(), kDigestBytes);
    set.members.reserve(members.size());
    for (const std::uint32_t m : members) {
      const Node& node = nodes[m];
      FolderSetMember member;
      member.path = copy(node.path);
      member.newest_mtime = node.newest_mtime;
      member.skipped_entries = node.skipped_entries;
      set.members.push_back(member);
    }
    storage_classes(set, members);
    out.sets.push_back(std::move(set));
  }

  // ---- Overlapping folders ----

  std::vector<std::uint32_t> content_id;  // per subtree file position
  std::uint32_t content_ids = 0;
  std::vector<std::uint32_t> id_start;    // shared ids: their positions, as ranges of id_members
  std::vector<std::uint32_t> id_members;  // subtree file positions
  std::uint32_t shared_ids = 0;

  // Gives every position in subtree_files a number such that equal numbers mean equal content.
  // Files that could match another get the ids below shared_ids; the rest get unique ids above
  // them, so the mark tables can be plain arrays indexed by id.
  void assign_content_ids() {
    std::vector<bool> is_rep(entries.size(), false);
    for (const auto& [marked, standing] : representatives) is_rep[standing] = true;
    std::unordered_map<ContentKey, std::uint32_t, ContentKeyHash> ids;
    content_id.assign(subtree_files.size(), kNone);
    std::vector<bool> shared(subtree_files.size(), false);
    for (std::size_t p = 0; p < subtree_files.size(); ++p) {
      const std::uint32_t i = subtree_files[p];
      const WalkEntry& e = entries[i];
      const bool hashed = options.digests != nullptr && options.digests->find(i) != nullptr;
      // A representative may carry no same_file mark of its own, so it is let in through is_rep;
      // otherwise it would get a unique id and never match its other names.
      if (!(hashed || e.same_file || is_rep[i])) continue;
      const auto [it, inserted] =
          ids.try_emplace(content_key(entries, representatives, options.digests, i), 0);
      if (inserted) it->second = shared_ids++;
      content_id[p] = it->second;
      shared[p] = true;
    }
    content_ids = shared_ids;
    for (std::size_t p = 0; p < subtree_files.size(); ++p) {
      if (!shared[p]) content_id[p] = content_ids++;
    }
    // Positions of each shared id, in subtree file order.
    id_start.assign(static_cast<std::size_t>(shared_ids) + 1, 0);
    // Counts go one slot to the right so that the running sum turns them into start offsets: two
    // and three positions give 0, 2, 5. The copy in fill advances while positions are placed,
    // leaving id_start intact.
    for (std::size_t p = 0; p < subtree_files.size(); ++p) {
      if (shared[p]) ++id_start[content_id[p] + 1];
    }
    for (std::uint32_t k = 0; k < shared_ids; ++k) id_start[k + 1] += id_start[k];
    id_members.resize(id_start[shared_ids]);
    std::vector<std::uint32_t> fill(id_start.begin(), id_start.end() - 1);
    for (std::size_t p = 0; p < subtree_files.size(); ++p) {
      if (shared[p]) id_members[fill[content_id[p]]++] = static_cast<std::uint32_t>(p);
    }
  }

  // Puts the smaller node number in the upper half, so (7, 3) and (3, 7) give the same key and
  // sorting keys orders pairs by first, then second node.
  static std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
    if (a > b) std::swap(a, b);
    return static_cast<std::uint64_t>(a) << 32 | b;
  }

  std::unordered_map<std::uint64_t, std::uint64_t> pair_counts;

  void count_pairs() {
    for (std::uint32_t k = 0; k < shared_ids; ++k) {
      const std::uint32_t first = id_start[k];
      const std::uint32_t n = id_start[k + 1] - first;
      // The pairs of n copies grow as n(n - 1) / 2, so 100 copies already make 4,950. Content with
      // more copies than max_copies is left out of the count.
      if (n < 2 || n > options.max_copies) continue;
      for (std::uint32_t x = 0; x < n; ++x) {
        for (std::uint32_t y = x + 1; y < n; ++y) {
          count_pair(entry_node[subtree_files[id_members[first + x]]],
                     entry_node[subtree_files[id_members[first + y]]]);
        }
      }
    }
  }

  // Credits one matching file to its two folders and then to their parents, level by level. For
  // "/a/x/f" and "/b/x/f" it counts "/a/x" with "/b/x", then "/a" with "/b", and stops where the
  // paths meet or one folder contains the other. Version-control folders are not counted, but the
  // climb goes on to the folders around them.
  void count_pair(std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    for (;;) {
      if (ancestor(a, b) || ancestor(b, a)) return;
      if (!nodes[a].in_vcs && !nodes[b].in_vcs) {
        const std::uint64_t key = pair_key(a, b);
        const auto it = pair_counts.find(key);
        if (it != pair_counts.end()) {
          // At the max_pairs limit no new pair is admitted, but pairs already known keep counting.
          ++it->second;
        } else if (pair_counts.size() < options.max_pairs) {
          pair_counts.emplace(key, 1);
        }
      }
      a = nodes[a].parent;
      b = nodes[b].parent;
      if (a == kNone || b == kNone || a == b) return;
    }
  }

  struct Candidate {
    std::uint64_t count;
    std::uint32_t first;
    std::uint32_t second;
  };

  std::uint32_t replacement(std::uint32_t n) const {
    const Node& node = nodes[n];
    // Stands in for a folder that has identical copies, so that an overlap with several of them is
    // listed once, through the group's representative.
    return node.complete && node.files_count > 0 && node.group_count >= 2 ? node.group_rep : n;
  }

  std::vector<Candidate> candidate_list() {
    std::unordered_map<std::uint64_t, double> shares;
    for (const auto& [key, count] : pair_counts) {
      const auto a = static_cast<std::uint32_t>(key >> 32);
      const auto b = static_cast<std::uint32_t>(key);
      const std::uint64_t m = std::min(nodes[a].files_count, nodes[b].files_count);
      if (m < 2) continue;
      // count is a number of file pairs, not files: two copies in one folder and three in the
      // other count as six. The share is therefore capped at 1 and serves only as a first
      // estimate; overlap_side counts exactly.
      const double share = std::min(1.0, static_cast<double>(count) / static_cast<double>(m));
      if (share >= options.min_share) shares.emplace(key, share);
    }
    // Visited in node order, so the count a merged pair carries is always the same.
    std::vector<std::uint64_t> keys;
    keys.reserve(shares.size());
    for (const auto& kv : shares) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    std::vector<Candidate> list;
    std::unordered_set<std::uint64_t> listed;
    for (const std::uint64_t key : keys) {
      const auto a = static_cast<std::uint32_t>(key >> 32);
      const auto b = static_cast<std::uint32_t>(key);
      const double s = shares.find(key)->second;
      const std::uint32_t pa = nodes[a].parent;
      const std::uint32_t pb = nodes[b].parent;
      // Drops a pair when its parents overlap about as strongly, since the parents' pair already
      // tells the story. Pairs with a common parent have no parent pair to compare with.
      if (pa != kNone && pb != kNone && pa != pb) {
        const auto parent = shares.find(pair_key(pa, pb));
        if (parent != shares.end() && parent->second + kParentShareMargin >= s) continue;
      }
      // Fully identical folders belong to the identical sets, not here. Both complete flags are
      // tested first because an incomplete folder has no real digest.
      if (nodes[a].complete && nodes[b].complete && nodes[a].digest == nodes[b].digest) continue;
      const std::uint32_t ra = replacement(a);
      const std::uint32_t rb = replacement(b);
      std::uint64_t pair = key;
      // The replacements are used only if they still form a pair of separate folders; if they
      // coincide or are nested, the original pair stays.
      if (ra != rb && !ancestor(ra, rb) && !ancestor(rb, ra)) pair = pair_key(ra, rb);
      if (!listed.insert(pair).second) continue;
      list.push_back({pair_counts.find(key)->second, static_cast<std::uint32_t>(pair >> 32),
                      static_cast<std::uint32_t>(pair)});
    }
    std::sort(list.begin(), list.end(), [&](const Candidate& x, const Candidate& y) {
      if (x.count != y.count) return x.count > y.count;
      if (nodes[x.first].path != nodes[y.first].path) {
        return nodes[x.first].path < nodes[y.first].path;
      }
      return nodes[x.second].path < nodes[y.second].path;
    });
    return list;
  }

  std::vector<std::uint32_t> marks_a;
  std::vector<std::uint32_t> marks_b;

  // Stamps the table with the candidate's number instead of clearing it for each pair: an older
  // stamp differs from the current value and reads as absent. Stamps start at 1, since the tables
  // start at 0.
  void mark(const Node& node, std::vector<std::uint32_t>& table, std::uint32_t value) {
    const std::span<const std::uint32_t> files = subtree(node);
    for (std::size_t p = node.subtree_start; p < node.subtree_start + files.size(); ++p) {
      table[content_id[p]] = value;
    }
  }

  // Measures one side exactly: a file is shared if the other side's table carries the current
  // stamp at its content id. Both sides must be marked before either call.
  OverlapSide overlap_side(std::uint32_t n, const std::vector<std::uint32_t>& other,
                           std::uint32_t value) {
    const Node& node = nodes[n];
    OverlapSide side;
    side.files = node.files_count;
    side.bytes = node.bytes;
    side.newest_mtime = node.newest_mtime;
    side.skipped_entries = node.skipped_entries;
    side.complete = node.complete;
    side.identical_copies =
        node.complete && node.files_count > 0 && node.group_count >= 2 ? node.group_count : 1;
    // Skips the separator after the folder's path; a root such as "/" already ends with it.
    const std::size_t cut = node.path.ends_with('/') ? node.path.size() : node.path.size() + 1;
    // Full paths, ordered by the part after the node's path, at most max_only_paths.
    const auto rel = [cut](std::string_view p) { return p.substr(std::min(cut, p.size())); };
    const auto before = [&rel](std::string_view x, std::string_view y) { return rel(x) < rel(y); };
    std::vector<std::string_view> only;
    const std::span<const std::uint32_t> files = subtree(node);
    for (std::size_t k = 0; k < files.size(); ++k) {
      const WalkEntry& e = entries[files[k]];
      if (other[content_id[node.subtree_start + k]] == value) {
        ++side.shared_files;
        side.shared_bytes += e.size;
        continue;
      }
      ++side.only_count;
      if (options.max_only_paths == 0) continue;
      const std::string_view path = e.path_view();
      // Keeps the lowest max_only_paths paths in sorted order. With a limit of 3 and b, d, f in
      // the list, c pushes out f and gives b, c, d. only_count has already been raised, so it
      // counts the paths left out too.
      if (only.size() == options.max_only_paths) {
        if (!before(path, only.back())) continue;
        only.pop_back();
      }
      only.insert(std::upper_bound(only.begin(), only.end(), path, before), path);
    }
    side.only_paths.reserve(only.size());
    for (const std::string_view path : only) side.only_paths.push_back(copy(path));
    side.path = copy(node.path);
    return side;
  }

  static double ratio(const OverlapSide& s) {
    return s.files == 0 ? 0.0 : static_cast<double>(s.shared_files) / static_cast<double>(s.files);
  }

  // Estimates first, then verifies: the pair counts choose the candidates, and marking both
  // subtrees gives the true figures for the best of them.
  void overlaps() {
    assign_content_ids();
    count_pairs();
    std::vector<Candidate> list = candidate_list();
    // Swapping with an empty map gives its memory back before the mark tables are allocated; clear
    // would keep the buckets.
    std::unordered_map<std::uint64_t, std::uint64_t>().swap(pair_counts);
    marks_a.assign(content_ids, 0);
    marks_b.assign(content_ids, 0);
    // Twice the wanted number is examined because exact figures may rule some candidates out.
    const std::size_t examined =
        static_cast<std::size_t>(std::min<std::uint64_t>(list.size(), 2 * options.max_overlaps));
    std::vector<FolderOverlap> kept;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < examined; ++i) {
      ++value;
      std::uint32_t a = list[i].first;
      std::uint32_t b = list[i].second;
      if (nodes[b].path < nodes[a].path) std::swap(a, b);
      mark(nodes[a], marks_a, value);
      mark(nodes[b], marks_b, value);
      FolderOverlap o;
      o.a = overlap_side(a, marks_b, value);
      o.b = overlap_side(b, marks_a, value);
      // The better covered side decides, so a small folder largely contained in a big one still
      // qualifies.
      if (std::max(ratio(o.a), ratio(o.b)) < options.min_share) continue;
      if (std::max(o.a.shared_files, o.b.shared_files) < options.min_shared_files) continue;
      const bool a_covered = o.a.only_count == 0 && o.a.complete;
      const bool b_covered = o.b.only_count == 0 && o.b.complete;
      // The sum must match the values of OverlapRelation: 0 when both sides are covered, 1 when
      // only a is, 2 when only b is, 3 when neither is. An incomplete side never counts as
      // covered, as its unread part may hold further files.
      o.relation = static_cast<OverlapRelation>((b_covered ? 0 : 1) + (a_covered ? 0 : 2));
      kept.push_back(std::move(o));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const FolderOverlap& x, const FolderOverlap& y) {
      const double rx = std::max(ratio(x.a), ratio(x.b));
      const double ry = std::max(ratio(y.a), ratio(y.b));
      if (rx != ry) return rx > ry;
      if (x.a.path != y.a.path) return x.a.path < y.a.path;
      return x.b.path < y.b.path;
    });
    // Also set when candidates were left unexamined, even if the kept list fits the limit.
    out.overlaps_capped = kept.size() > options.max_overlaps || list.size() > examined;
    if (kept.size() > options.max_overlaps) kept.resize(options.max_overlaps);
    out.overlaps = std::move(kept);
  }

  ErrorCode run() {
    // Any nonzero ErrorCode ends the run. identical_sets has to come before overlaps, which reads
    // the group fields it fills in.
    if (const ErrorCode e = build_nodes()) return e;
    order_nodes();
    if (const ErrorCode e = digest_nodes()) return e;
    identical_sets();
    overlaps();
    out.dirs_analyzed = folders.size();
    for (const Node& node : nodes) {
      if (!node.complete) ++out.dirs_incomplete;
    }
    return err::kOk;
  }
};

}  // namespace

// Hashes no bytes at all, not even the tag, so the result is not the digest of a folder without
// children. If the hasher fails, a zeroed digest is returned.
Digest empty_digest(bool sha256) {
  DigestStream d(sha256);
  Digest out{};
  if (!d.ok() || !d.finish(out)) return Digest{};
  return out;
}

ErrorCode compute_dir_signatures(FolderAnalysis& analysis, std::span<const WalkEntry> entries,
                                 std::span<const WalkFolder> folders,
                                 std::span<const WalkLink> links, bool sha256,
                                 const FolderAnalysisOptions& options) {
  // Checked before any work, because the analyzer numbers everything in 32 bits. This path sets
  // only the status and leaves the other results as they were.
  if (entries.size() > kMaxCount || folders.size() > kMaxCount || links.size() > kMaxCount) {
    analysis.status = err::kTooManyEntries;
    return analysis.status;
  }
  ErrorCode status = err::kOk;
  try {
    Analyzer a(entries, folders, links, sha256, options, analysis);
    status = a.run();
  } catch (const std::bad_alloc&) {
    status = err::kOutOfMemory;
  }
  if (status != err::kOk) {
    // A failure can leave half-built results. The sets and overlaps are released first, because
    // their paths point into the arena that is replaced next.
    std::vector<FolderSet>().swap(analysis.sets);
    std::vector<FolderOverlap>().swap(analysis.overlaps);
    analysis.arena = PathArena();
    analysis.dirs_analyzed = 0;
    analysis.dirs_incomplete = 0;
    analysis.overlaps_capped = false;
  }
  analysis.status = status;
  return status;
}

}  // namespace vorpane::engine
