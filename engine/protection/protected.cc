// Protected-location rules and the folder-kind cache.
#include "protection/protected.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/errors.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "protection/build_rules.h"

namespace vorpane::engine {

namespace fl = vorpane::platform;

namespace {

// Decides whether a path, or a folder and what it may hold, is barred from removal, and caches
// folder kinds for the temporary-folder waiver. The path test compares text against system, home,
// user, game-library and component rules; the folder test runs it first, then asks the reverse
// question. File system questions arise when a system or home match is checked for the waiver, and
// go through the context's callback. classify_path_cached has the callback's signature: it looks
// the prefix up in the cache passed as user, examines the folder if need be, and stores the
// answer. Clearing that cache ends the life of its slots and keys.
template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> concat(const std::array<std::string_view, A>& a,
                                                     const std::array<std::string_view, B>& b) {
  // Value-initialised because constexpr evaluation cannot read uninitialised elements; both copies
  // then overwrite it.
  std::array<std::string_view, A + B> out{};
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + A);
  return out;
}

// The tables in force: the general ones first, then this platform's additions.
constexpr auto kSystemRoots = concat(kPosixSystemRoots, kPlatformSystemRoots);
// at_or_below_any reads r[1] without a length test and expects a name byte there, so a root such
// as "/" or one with a doubled or trailing slash must stop the build.
static_assert(std::all_of(kSystemRoots.begin(), kSystemRoots.end(), [](std::string_view r) {
  return r.size() >= 2 && r[0] == '/' && r[1] != '/' && r.back() != '/';
}));
// A path at or below one of these is protected. The Steam places are missing here because
// in_steam_library finds them by marker wherever they lie.
constexpr auto kHomeProtected = concat(kHomeDataFolders, kPlatformHomeFolders);
// Used for the reverse question, whether a folder contains the place, which a marker search in the
// folder's own path cannot answer; hence the extra Steam entries.
constexpr auto kHomeHeld = concat(kHomeHeldFolders, kPlatformHomeFolders);

// Every package suffix is "." and a run of letters or digits, so a component ends with a suffix
// exactly when the text from its last "." equals it; the component test relies on that.
constexpr bool suffixes_have_one_dot() {
  for (const std::string_view s : kPackageSuffixes) {
    // An entry such as ".tar.gz" would fail here: has_package_suffix takes the text from the last
    // dot, ".gz", and could never match it.
    if (s.size() < 2 || s[0] != '.' || s.find('.', 1) != std::string_view::npos) return false;
  }
  return true;
}
static_assert(suffixes_have_one_dot());

// Temporary places of the waiver.
constexpr std::string_view kPrivateTmp = "/private/tmp";
constexpr std::string_view kTmp = "/tmp";
constexpr std::string_view kVarTmp = "/var/tmp";
constexpr std::string_view kPrivateVarFolders = "/private/var/folders/";
// Written in lower case, but compared with case ignored, so "/AppData/Local/Temp" matches. It
// starts with "/" because it is appended to a home form without a trailing slash.
constexpr std::string_view kHomeTemp = "/appdata/local/temp";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The prefix rule shared by the byte and the case-ignoring comparisons.
template <bool kIgnoreCase>
bool at_or_below(std::string_view a, std::string_view r) {
  // The length test keeps "/" itself from becoming an empty root.
  if (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  // "/" needs its own answer: for "/usr" the boundary test below would look at a[1], find "u" and
  // say no.
  if (r == "/") return !a.empty() && a.front() == '/';
  if (a.size() < r.size()) return false;
  const std::string_view head = a.substr(0, r.size());
  if (kIgnoreCase ? !equal_ignoring_case(head, r) : head != r) return false;
  // The byte after the prefix must end a component: "/usr/lib" lies below "/usr", "/usr2" does
  // not. An empty r matches an empty path or one starting with "/", which is how an empty folder
  // counts as holding the system roots.
  return a.size() == r.size() || a[r.size()] == '/';
}

// F holds R: R lies at or below F.
bool holds(std::string_view f, std::string_view r) { return at_or_below<false>(r, f); }

template <std::size_t N>
bool at_or_below_any(std::string_view path, const std::array<std::string_view, N>& roots) {
  if (path.size() < 2 || path.front() != '/') return false;  // every root is "/" and a name
  for (const std::string_view r : roots) {
    // The second byte tells most roots apart before the full comparison.
    if (path[1] == r[1] && at_or_below<false>(path, r)) return true;
  }
  return false;
}

// The path without its drive letter and colon, for a path rooted at a drive ("X:/").
std::optional<std::string_view> after_drive(std::string_view path) {
  if (fl::path_root_len(path) != 3) return std::nullopt;
  // Keeps the slash, so "C:/Windows/x" becomes "/Windows/x" and lines up with the table entries.
  return path.substr(2);
}

bool in_windows_roots(std::string_view path) {
  const auto rest = after_drive(path);
  if (!rest) return false;
  for (const std::string_view r : kWindowsSystemRoots) {
    if (at_or_below<true>(*rest, r)) return true;
  }
  return false;
}

bool in_home_data(const ProtectedContext& ctx, std::string_view path) {
  if (!ctx.home) return false;
  const std::string_view home = *ctx.home;
  // Rejects home itself and home plus a bare slash. The length test comes first, so indexing at
  // home.size() stays in range. With home "" the path "/.ssh" still yields the rest ".ssh".
  if (path.size() <= home.size() + 1 || !path.starts_with(home) || path[home.size()] != '/') {
    return false;
  }
  const std::string_view rest = path.substr(home.size() + 1);
  for (const std::string_view name : kHomeProtected) {
    if (rest.starts_with(name) && (rest.size() == name.size() || rest[name.size()] == '/')) {
      return true;
    }
  }
  return false;
}

bool in_user_paths(const ProtectedContext& ctx, std::string_view path) {
  for (const std::string& u : ctx.user_paths) {
    if (at_or_below<false>(path, u)) return true;
  }
  return false;
}

bool in_steam_library(std::string_view path) {
  for (const std::string_view marker : kSteamLibraryMarkers) {
    std::size_t from = 0;
    while (true) {
      const std::size_t at = path.find(marker, from);
      if (at == std::string_view::npos) break;
      const std::size_t end = at + marker.size();
      if (end == path.size() || path[end] == '/') return true;
      // A hit that fails the boundary test must not end the search: in "/steamapps2/steamapps" the
      // marker at 0 is followed by "2", and the one at 11 ends the path.
      from = at + 1;
    }
  }
  return false;
}

bool is_trash_folder(std::string_view c) {
  if (c == kTrashFolderName) return true;
  // The length test is needed because all_of is true for an empty range, which would let a bare
  // ".Trash-" pass as having digits.
  if (c.size() <= kTrashFolderPrefix.size() || !c.starts_with(kTrashFolderPrefix)) return false;
  return std::all_of(c.begin() + kTrashFolderPrefix.size(), c.end(),
                     [](char d) { return d >= '0' && d <= '9'; });
}

bool is_store_component(std::string_view c) {
  return std::find(kVersionControlStores.begin(), kVersionControlStores.end(), c) !=
             kVersionControlStores.end() ||
         is_trash_folder(c);
}

// The component is longer than one of the package suffixes and ends with it, case ignored.
bool has_package_suffix(std::string_view c) {
  const std::size_t dot = c.rfind('.');
  // A dot at position 0 means the whole name is the suffix, so a folder called ".app" is no
  // package, while "Foo.App" is.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view tail = c.substr(dot);
  for (const std::string_view s : kPackageSuffixes) {
    if (equal_ignoring_case(tail, s)) return true;
  }
  return false;
}

// Version-control stores and Trash folders anywhere (the last component too); package folders
// when something lies inside them.
bool in_protected_component(std::string_view path) {
  std::string_view previous;  // the last non-empty component seen
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view c = path.substr(i, end - i);
    i = end + 1;
    // Doubled and trailing slashes give empty components. Skipping them keeps previous intact and
    // means "x/Foo.app/" is not taken as something inside the package.
    if (c.empty()) continue;
    if (is_store_component(c)) return true;
    // Tested one component late: "x/Foo.app" passes, "x/Foo.app/Contents" is protected.
    if (!previous.empty() && has_package_suffix(previous)) return true;
    previous = c;
  }
  return false;
}

std::uint16_t folder_kind(const ProtectedContext& ctx, std::string_view path, std::size_t n,
                          bool ask) {
  if (ctx.folder_kind == nullptr) return kFolderKindNone;
  // The mask folds the fresh code 254 into 2, so callers compare with kFolderKindBuildOutput
  // whether or not the answer came from a cache.
  return ctx.folder_kind(ctx.folder_kind_user, path, n, ask) & 3;
}

// Where the temporary place ends in the path, or nullopt when the path lies in none.
std::optional<std::size_t> temp_place_end(const ProtectedContext& ctx, std::string_view path) {
  for (const std::string_view place : {kPrivateTmp, kTmp, kVarTmp}) {
    if (path.starts_with(place) && (path.size() == place.size() || path[place.size()] == '/')) {
      return place.size();
    }
  }
  if (path.starts_with(kPrivateVarFolders)) {
    // Three components below it, A/B/T, as the per-user temporary folders are laid out.
    const std::size_t a = kPrivateVarFolders.size();
    if (a == path.size()) return std::nullopt;
    const std::size_t a_end = path.find('/', a);
    if (a_end == std::string_view::npos) return std::nullopt;
    const std::size_t b_end = path.find('/', a_end + 1);
    if (b_end == std::string_view::npos) return std::nullopt;
    // min turns npos into the path's length, so a path ending at the third component is accepted
    // too.
    const std::size_t c_end = std::min(path.find('/', b_end + 1), path.size());
    // For "/private/var/folders/ab/cd/T/x", a is 21, a_end 23, b_end 26 and c_end 28. The first
    // two tests refuse empty components.
    if (a_end > a && b_end > a_end + 1 && path.substr(b_end + 1, c_end - b_end - 1) == "T") {
      return c_end;
    }
  }
  if (!ctx.home) return std::nullopt;
  const std::string_view home = *ctx.home;
  const std::size_t end = home.size() + kHomeTemp.size();
  // The size test guards the substr calls and the index below. Home is compared with case ignored
  // here, unlike in in_home_data.
  if (path.size() < end || !equal_ignoring_case(path.substr(0, home.size()), home) ||
      !equal_ignoring_case(path.substr(home.size(), kHomeTemp.size()), kHomeTemp)) {
    return std::nullopt;
  }
  if (path.size() != end && path[end] != '/') return std::nullopt;
  return end;
}

}  // namespace

// The result is a view into the caller's text, which must outlive it. The home tests expect the
// separator right after this form, so a slash left at the end would make them miss.
std::string_view protected_home_form(std::string_view home) {
  while (!home.empty() && home.back() == '/') home.remove_suffix(1);
  return home;
}

bool path_at_or_below(std::string_view a, std::string_view r) { return at_or_below<false>(a, r); }

bool is_temp_location(const ProtectedContext& ctx, std::string_view path) {
  if (!ctx.allow_temp_build_output) return false;
  const auto place_end = temp_place_end(ctx, path);
  if (!place_end) return false;
  const std::size_t p = *place_end;
  // The temporary place itself, with or without one trailing slash, is not waived.
  if (p + 1 >= path.size()) return false;
  // Every folder from the temporary place down must be a real folder; build output is asked about
  // until one is found.
  bool seen = false;
  // Each slash ends one prefix to examine. For "/private/tmp/a/b/c" these are "/private/tmp/a" and
  // "/private/tmp/a/b"; the full path is left for the last line.
  for (std::size_t i = p + 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::uint16_t kind = folder_kind(ctx, path, i, !seen);
    if (kind == kFolderKindBuildOutput) {
      seen = true;
    } else if (kind != kFolderKindPlain) {
      // A link, a missing folder or an unreadable one ends the waiver, even when build output was
      // already found above it.
      return false;
    }
  }
  if (seen) return true;
  // Reached when no parent was build output, so the path itself must be. Below a recognised folder
  // the last component is not examined and may be a plain file.
  return folder_kind(ctx, path, path.size(), true) == kFolderKindBuildOutput;
}

bool classify_protected_path(const ProtectedContext& ctx, std::string_view path) {
  const bool system =
      at_or_below_any(path, kSystemRoots) || in_windows_roots(path) || in_home_data(ctx, path);
  // The waiver lifts just the system, Windows and home rules; the tests on the next line still
  // apply to a waived path. Checking system first also spares other paths the file system
  // questions.
  if (system && !is_temp_location(ctx, path)) return true;
  return in_user_paths(ctx, path) || in_steam_library(path) || in_protected_component(path);
}

bool is_under_root(std::string_view base, std::string_view name, std::string_view folder) {
  if (folder.size() <= base.size() + 1 || !folder.starts_with(base) || folder[base.size()] != '/') {
    return false;
  }
  std::string_view rest = folder.substr(base.size() + 1);
  if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  // With name ".local/share/flatpak", the folder ".local" matches because a slash follows it in
  // name, but ".loc" does not. Folders below base/name give false.
  return rest == name ||
         (name.size() > rest.size() && name.starts_with(rest) && name[rest.size()] == '/');
}

bool classify_protected_folder(const ProtectedContext& ctx, std::string_view folder) {
  if (classify_protected_path(ctx, folder)) return true;
  // Catches parents that are not roots themselves: "/var" passes the path test but holds
  // "/var/lib".
  for (const std::string_view r : kSystemRoots) {
    if (holds(folder, r)) return true;
  }
  if (const auto rest = after_drive(folder)) {
    for (const std::string_view r : kWindowsSystemRoots) {
      // Arguments are swapped against in_windows_roots, so the root is sought below the folder;
      // "C:/" leaves "/" and holds them all.
      if (at_or_below<true>(r, *rest)) return true;
    }
  }
  if (ctx.home) {
    const std::string_view home = *ctx.home;
    if (holds(folder, home)) return true;
    for (const std::string_view name : kHomeHeld) {
      if (is_under_root(home, name, folder)) return true;
    }
  }
  for (const std::string& u : ctx.user_paths) {
    if (holds(folder, u)) return true;
  }
  return false;
}

// ---- Folder-kind cache ---------------------------------------------------------------------

namespace {

constexpr std::size_t kArenaBlock = 64 * 1024;
// Must be a power of two: grow doubles it, and probing uses capacity - 1 as a mask.
constexpr std::size_t kInitialSlots = 256;

std::uint64_t hash_bytes(std::string_view key) {
  // 8 bytes at a time, multiply and fold; paths of one tree share long prefixes, so every byte
  // must reach the result.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    // Multiplication carries differences only upwards; the shift brings them back to the low bits,
    // which pick the slot.
    h ^= h >> 31;
  }
  std::uint64_t w = 0;
  if (key.size() > i) std::memcpy(&w, key.data() + i, key.size() - i);
  h = (h ^ w) * 0x94D049BB133111EBULL;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

std::uint16_t examine_folder(std::string_view prefix, bool ask_build_output) {
  char buf[fl::kPathBufSize];
  // The stat call takes a C string, so a NUL inside the prefix would cut it short and a different
  // folder would be examined.
  if (prefix.find('\0') != std::string_view::npos) return kFolderKindNone;
  if (fl::join_path_buf(buf, prefix) != err::kOk) return kFolderKindNone;
  const fl::FileStat st = fl::posix_stat(buf, false);
  if (!st.ok || !st.is_dir()) return kFolderKindNone;
  if (!ask_build_output) return kFolderKindPlain;
  return detect_build_artifact(prefix, buf).found ? kFolderKindBuildOutputFresh : kFolderKindPlain;
}

}  // namespace

FolderKindCache::FolderKindCache() = default;
FolderKindCache::~FolderKindCache() = default;

void FolderKindCache::clear() {
  if (count_ != 0) {
    // Slots are emptied before the arena is rewound, since their keys point into it. The table
    // keeps its capacity.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    count_ = 0;
  }
  if (!enabled_) return;
  if (blocks_.size() > 1) {
    // One block as large as everything handed out, so the next call of like size fits in it.
    const std::size_t want = std::max(arena_used_, kArenaBlock);
    blocks_.clear();
    block_sizes_.clear();
    try {
      blocks_.push_back(std::make_unique<char[]>(want));
      block_sizes_.push_back(want);
    } catch (const std::bad_alloc&) {
      // Both vectors are emptied together because they run in parallel; copy_key then starts with
      // a new block.
      blocks_.clear();
      block_sizes_.clear();
    }
  }
  block_used_ = 0;
  arena_used_ = 0;
}

const char* FolderKindCache::copy_key(std::string_view key) {
  if (fail_allocations_) return nullptr;
  const std::size_t need = std::max<std::size_t>(key.size(), 1);
  // The unused tail of the last block is given up. Earlier keys stay where they are, as a growing
  // blocks_ moves the pointers and not the bytes.
  if (blocks_.empty() || block_sizes_.back() - block_used_ < need) {
    const std::size_t size = std::max(need, kArenaBlock);
    try {
      blocks_.push_back(std::make_unique<char[]>(size));
      block_sizes_.push_back(size);
    } catch (const std::bad_alloc&) {
      // Undoes a block whose size could not be recorded. block_used_ still describes the previous
      // block, which remains usable.
      if (blocks_.size() > block_sizes_.size()) blocks_.pop_back();
      return nullptr;
    }
    block_used_ = 0;
  }
  char* out = blocks_.back().get() + block_used_;
  if (!key.empty()) std::memcpy(out, key.data(), key.size());
  block_used_ += need;
  arena_used_ += need;
  return out;
}

FolderKindCache::Slot* FolderKindCache::probe(std::string_view key, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  // The loop ends because find_or_insert leaves at least half the slots empty. The table must not
  // be empty, or the mask would wrap.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.key == nullptr) return &s;
    if (s.hash == hash && s.length == key.size() &&
        (key.empty() || std::memcmp(s.key, key.data(), key.size()) == 0)) {
      return &s;
    }
  }
}

bool FolderKindCache::grow() {
  if (fail_allocations_) return false;
  const std::size_t capacity = slots_.empty() ? kInitialSlots : slots_.size() * 2;
  std::vector<Slot> old;
  try {
    // The old table is set aside first so that a failed assign can swap it back with its entries
    // intact.
    old.swap(slots_);
    slots_.assign(capacity, Slot{});
  } catch (const std::bad_alloc&) {
    slots_.swap(old);
    return false;
  }
  const std::size_t mask = capacity - 1;
  for (const Slot& s : old) {
    if (s.key == nullptr) continue;
    // The stored hash is reused and keys are not compared, because the old table holds no
    // duplicates. Slot pointers obtained before this are stale.
    std::size_t i = s.hash & mask;
    while (slots_[i].key != nullptr) i = (i + 1) & mask;
    slots_[i] = s;
  }
  return true;
}

FolderKindCache::Slot* FolderKindCache::find_or_insert(std::string_view key, bool* inserted) {
  *inserted = false;
  const std::uint64_t hash = hash_bytes(key);
  if (!slots_.empty()) {
    Slot* s = probe(key, hash);
    if (s->key != nullptr) return s;
  }
  // At most half full, so probes stay short. When the map cannot grow, the key was not found
  // above and the caller computes its answer without the cache.
  if ((count_ + 1) * 2 > slots_.size() && !grow()) return nullptr;
  // Probed again because grow may have replaced the table and moved the free place.
  Slot* s = probe(key, hash);
  const char* copy = copy_key(key);
  // Nothing was written to the slot yet, so a failed copy leaves it empty and count_ right.
  if (copy == nullptr) return nullptr;
  s->key = copy;
  s->length = key.size();
  s->hash = hash;
  s->value = 0;
  ++count_;
  *inserted = true;
  return s;
}

std::uint16_t classify_path_cached(void* user, std::string_view path, std::size_t prefix_len,
                                   bool ask_build_output) {
  const std::string_view prefix = path.substr(0, std::min(prefix_len, path.size()));
  auto* cache = static_cast<FolderKindCache*>(user);
  FolderKindCache::Slot* slot = nullptr;
  if (cache != nullptr && cache->enabled()) {
    bool inserted = false;
    slot = cache->find_or_insert(prefix, &inserted);
    if (slot != nullptr && !inserted) {
      // A stored kFolderKindNone is final even if build output was not asked about, since what is
      // not a real folder cannot be build output.
      const std::uint16_t code = slot->value & 3;
      const bool asked = (slot->value & FolderKindCache::kAskedFlag) != 0;
      // A plain folder judged without the build-output question must be judged again when asked.
      if (!(ask_build_output && !asked && code != kFolderKindNone)) return code;
    }
  }
  const std::uint16_t code = examine_folder(prefix, ask_build_output);
  if (slot != nullptr) {
    // The fresh code 254 is stored as 2, so with the asked flag the slot holds 0x102 and later
    // calls answer kFolderKindBuildOutput, while this call still returns 254.
    slot->value = static_cast<std::uint16_t>((code & 3) |
                                             (ask_build_output ? FolderKindCache::kAskedFlag : 0));
  }
  return code;
}

}  // namespace vorpane::engine
