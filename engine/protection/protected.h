// Protected locations: the rules that decide whether the engine may remove a path. Two tests
// answer every question: classify_protected_path (does the path lie in a protected location?) and
// classify_protected_folder (does the folder lie in one, or hold one?). Both are string tests over
// engine paths, with one exception: build output inside a temporary folder is let through, and to
// tell build output the rules ask the file system through the context's folder-kind callback,
// which a results session serves from its FolderKindCache with classify_path_cached.
//
// The system, Windows, home, Steam, store and package tables keep their order; this platform's
// own places (kPlatformSystemRoots, kPlatformHomeFolders, the Trash folders) are tried after
// them and count as the same kinds. No test reports an error or allocates.
#ifndef VORPANE_ENGINE_PROTECTION_PROTECTED_H_
#define VORPANE_ENGINE_PROTECTION_PROTECTED_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane::engine {

// ---- Tables --------------------------------------------------------------------------------

// System roots of POSIX systems; compared byte for byte.
inline constexpr std::array<std::string_view, 18> kPosixSystemRoots = {
    "/System", "/Library", "/Applications", "/private", "/cores", "/usr",
    "/bin",    "/sbin",    "/opt",          "/etc",     "/lib",   "/lib32",
    "/lib64",  "/libx32",  "/boot",         "/var/lib", "/snap",  "/nix",
};

// This platform's system places, tried after the POSIX roots and reported with them.
inline constexpr std::array<std::string_view, 15> kPlatformSystemRoots = {
    "/proc",      "/sys",      "/dev",         "/run",     "/lost+found",
    "/efi",       "/swapfile", "/swap.img",    "/var/log", "/var/cache",
    "/var/spool", "/var/mail", "/var/backups", "/var/opt", "/var/local",
};

// System roots of Windows drives, after the drive letter and colon; ASCII case ignored.
inline constexpr std::array<std::string_view, 12> kWindowsSystemRoots = {
    "/Windows",
    "/Program Files",
    "/Program Files (x86)",
    "/ProgramData",
    "/System Volume Information",
    "/$Recycle.Bin",
    "/Recovery",
    "/Boot",
    "/EFI",
    "/pagefile.sys",
    "/hiberfil.sys",
    "/swapfile.sys",
};

// Data folders relative to the home folder; compared byte for byte.
inline constexpr std::array<std::string_view, 4> kHomeDataFolders = {
    "Library",
    "AppData",
    ".local/share/flatpak",
    ".var/app",
};

// This platform's data and credential folders below home, tried after kHomeDataFolders and
// reported with them. The cache folder (.cache) is deliberately not among them.
inline constexpr std::array<std::string_view, 7> kPlatformHomeFolders = {
    ".config", ".local/share", ".local/state", ".ssh", ".gnupg", ".pki", ".password-store",
};

// Game-library markers found anywhere in a path; compared byte for byte.
inline constexpr std::array<std::string_view, 5> kSteamLibraryMarkers = {
    "/steamapps",
    "/.local/share/Steam",
    "/.steam",
    "/.var/app/com.valvesoftware.Steam",
    "/Library/Application Support/Steam",
};

// Version-control stores: whole component names, byte for byte.
inline constexpr std::array<std::string_view, 4> kVersionControlStores = {".git", ".svn", ".hg",
                                                                          ".bzr"};

// Trash folders of this platform: a component ".Trash", or ".Trash-" followed by digits only.
inline constexpr std::string_view kTrashFolderName = ".Trash";
inline constexpr std::string_view kTrashFolderPrefix = ".Trash-";

// Package folder suffixes; ASCII case ignored.
inline constexpr std::array<std::string_view, 20> kPackageSuffixes = {
    ".app",          ".framework",  ".bundle",        ".plugin",
    ".appex",        ".xpc",        ".kext",          ".prefpane",
    ".qlgenerator",  ".mdimporter", ".component",     ".vst",
    ".vst3",         ".aaxplugin",  ".photoslibrary", ".migratedphotolibrary",
    ".photolibrary", ".aplibrary",  ".musiclibrary",  ".tvlibrary",
};

// Places below home that a folder may not hold: the home data folders, then the Steam places.
inline constexpr std::array<std::string_view, 9> kHomeHeldFolders = {
    "Library",
    "AppData",
    ".local/share/flatpak",
    ".var/app",
    "steamapps",
    ".local/share/Steam",
    ".steam",
    ".var/app/com.valvesoftware.Steam",
    "Library/Application Support/Steam",
};

// ---- Context -------------------------------------------------------------------------------

// Folder kinds answered by a FolderKindFn; callers read only the two low bits.
inline constexpr std::uint16_t kFolderKindNone = 0;   // missing, not a folder, a link,
                                                      // unreadable or too long (also 3)
inline constexpr std::uint16_t kFolderKindPlain = 1;  // a real folder, not build output or not
                                                      // asked about
inline constexpr std::uint16_t kFolderKindBuildOutput = 2;
// What classify_path_cached answers when it has just recognised build output (low bits: 2).
inline constexpr std::uint16_t kFolderKindBuildOutputFresh = 254;

// Examines the folder path[0, prefix_len) without following links; ask_build_output asks whether
// it is build output as well.
using FolderKindFn = std::uint16_t (*)(void* user, std::string_view path, std::size_t prefix_len,
                                       bool ask_build_output);

// What the tests read; callers build one per call from the session's fields.
struct ProtectedContext {
  // The home folder in the form of protected_home_form; absent skips the home tests.
  std::optional<std::string_view> home;
  // The user's own protected locations (engine paths); may be empty.
  std::span<const std::string> user_paths;
  void* folder_kind_user = nullptr;    // passed to folder_kind unchanged
  FolderKindFn folder_kind = nullptr;  // none: every folder counts as kFolderKindNone
  // Lets build output inside a temporary folder through (see is_temp_location).
  bool allow_temp_build_output = false;
};

// The home folder as the tests use it: without trailing "/", so C:/ gives "C:" and / gives "".
std::string_view protected_home_form(std::string_view home);

// ---- Tests ---------------------------------------------------------------------------------

// Whether the path lies in a protected location. An empty path is not protected.
bool classify_protected_path(const ProtectedContext& ctx, std::string_view path);

// Whether the folder lies in a protected location or holds one (a system root, home, a place
// below home of kHomeHeldFolders or kPlatformHomeFolders, a user location). An empty folder path
// is protected.
bool classify_protected_folder(const ProtectedContext& ctx, std::string_view folder);

// The temporary-folder waiver: the path lies below a temporary place, every folder from there
// down is a real folder, and one of them (or the path itself) is build output. Always false
// unless ctx.allow_temp_build_output is set.
bool is_temp_location(const ProtectedContext& ctx, std::string_view path);

// Whether folder lies inside base and is base/name or a folder between base and base/name.
bool is_under_root(std::string_view base, std::string_view name, std::string_view folder);

// A lies at or below R, on "/" boundaries (one trailing "/" of R ignored; R "/" holds every
// path that starts with "/").
bool path_at_or_below(std::string_view a, std::string_view r);

// ---- Folder-kind cache ---------------------------------------------------------------------

// The per-session cache of folder kinds: path prefix -> code and whether build output was asked
// about. Entries live for one engine call: every entry on the session empties the cache at its
// start, so within a call a folder's kind is judged once. Keys live in the cache's own arena.
// Not thread-safe: calls that classify against one session must not overlap.
class FolderKindCache {
 public:
  FolderKindCache();
  ~FolderKindCache();
  FolderKindCache(const FolderKindCache&) = delete;
  FolderKindCache& operator=(const FolderKindCache&) = delete;

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }

  // Empties the map; resets the key arena when the cache is enabled, keeping one block as large
  // as everything it held so a call of like size allocates nothing new.
  void clear();
  std::size_t size() const { return count_; }

  // Makes every later allocation of the cache fail, as when memory runs out.
  void fail_allocations_for_test(bool fail) { fail_allocations_ = fail; }

  struct Slot {
    const char* key = nullptr;  // nullptr: empty
    std::size_t length = 0;
    std::uint64_t hash = 0;
    std::uint16_t value = 0;  // code's two low bits | kAskedFlag
  };
  static constexpr std::uint16_t kAskedFlag = 0x100;

  // The entry of the key, inserting an empty one (value 0, inserted set) when it is missing;
  // nullptr when the cache cannot store it.
  Slot* find_or_insert(std::string_view key, bool* inserted);

 private:
  Slot* probe(std::string_view key, std::uint64_t hash);
  bool grow();
  const char* copy_key(std::string_view key);

  bool enabled_ = true;
  bool fail_allocations_ = false;
  std::vector<Slot> slots_;  // capacity a power of two, or empty
  std::size_t count_ = 0;
  // Key arena: blocks of bytes, bump-allocated in the last one.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> block_sizes_;
  std::size_t block_used_ = 0;
  std::size_t arena_used_ = 0;  // bytes handed out since the last clear
};

// The FolderKindFn of results sessions; user is the session's FolderKindCache, or nullptr for no
// cache. Answers kFolderKindNone for a prefix of 4,096 bytes or more, one holding a NUL byte, or
// one that cannot be examined; kFolderKindPlain for a real folder (not asked about, or not build
// output); kFolderKindBuildOutputFresh for build output examined now and kFolderKindBuildOutput
// for build output answered from the cache.
std::uint16_t classify_path_cached(void* user, std::string_view path, std::size_t prefix_len,
                                   bool ask_build_output);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_PROTECTION_PROTECTED_H_
