// Folder classes and file types (see file_types.h).
#include "core/file_types.h"

#include <array>

#include "base/space_requests.h"
#include "core/skip_rules.h"

namespace vorpane::engine {
namespace {

// Sorts folders into classes and files into type categories. folder_class settles one folder from
// its name, its path and its parent's class. file_type takes that class and, where it is kNone,
// hands the name's extension to extension_category, which searches a table grouped by length. The
// functions keep no state, so the one order that matters is the caller's: a parent folder must be
// classed before its children, because its class is passed down to them. Static assertions check
// the tables' sizes and offsets at compile time.
constexpr std::string_view kBundleSuffixes[] = {
    ".app", ".appex",    ".framework",   ".bundle",     ".plugin",
    ".xpc", ".prefpane", ".qlgenerator", ".mdimporter", ".component",
    ".vst", ".vst3",     ".aaxplugin",   ".saver",      ".wdgt",
};

// Compared byte for byte with the whole folder name, unlike the bundle suffixes, which ignore
// letter case. "Pods" matches, "pods" and "Pods2" do not.
constexpr std::string_view kDeveloperNames[] = {
    ".git",          ".hg",        ".svn",        "node_modules",  "bower_components",
    "DerivedData",   ".venv",      "venv",        "__pycache__",   ".gradle",
    ".m2",           ".cargo",     ".rustup",     ".npm",          ".pnpm-store",
    ".yarn",         ".zig-cache", "zig-cache",   "zig-out",       "site-packages",
    "Pods",          ".build",     ".next",       ".nuxt",         ".svelte-kit",
    ".turbo",        ".tox",       ".mypy_cache", ".pytest_cache", ".ruff_cache",
    ".parcel-cache",
};

// Whole paths without a trailing slash, matched at a component boundary by at_or_below. That is
// why "/lib32" and "/lib64" need entries of their own: "/lib" does not cover them.
constexpr std::string_view kSystemRoots[] = {
    "/System", "/Library", "/private", "/cores", "/usr", "/bin",   "/sbin",
    "/etc",    "/var",     "/opt",     "/boot",  "/lib", "/lib32", "/lib64",
    "/libx32", "/proc",    "/sys",     "/dev",   "/run", "/snap",  "/Windows",
};

// The names are the disk-space records' (base/space_requests.h).
const auto& kCategoryNames = kTypeNames;
// Guards only the number of names. Their order must also follow the values of TypeCategory, since
// both name functions below use the enum value as the index; a reordering on one side would still
// compile and give wrong names.
static_assert(kTypeNameCount == kTypeCategoryCount);

// One row of the extension table. text must be lower case and without the dot, because the lookup
// folds the searched extension but not the table's text; an upper-case row would never match.
struct Extension {
  std::string_view text;
  TypeCategory category;
};

// Ordered by length; kFirstOfLength[n - 1] is the first entry of length n.
constexpr Extension kExtensions[] = {
    // 1 byte
    {"r", TypeCategory::kCode},
    {"c", TypeCategory::kCode},
    {"h", TypeCategory::kCode},
    {"m", TypeCategory::kCode},
    {"a", TypeCategory::kCode},
    {"o", TypeCategory::kCode},
    // 2 bytes
    {"md", TypeCategory::kDocuments},
    {"pl", TypeCategory::kCode},
    {"pt", TypeCategory::kCode},
    {"mk", TypeCategory::kCode},
    {"ml", TypeCategory::kCode},
    {"ex", TypeCategory::kCode},
    {"hs", TypeCategory::kCode},
    {"jl", TypeCategory::kCode},
    {"sh", TypeCategory::kCode},
    {"fs", TypeCategory::kCode},
    {"cs", TypeCategory::kCode},
    {"rb", TypeCategory::kCode},
    {"kt", TypeCategory::kCode},
    {"ts", TypeCategory::kCode},
    {"js", TypeCategory::kCode},
    {"py", TypeCategory::kCode},
    {"go", TypeCategory::kCode},
    {"rs", TypeCategory::kCode},
    {"mm", TypeCategory::kCode},
    {"hh", TypeCategory::kCode},
    {"cc", TypeCategory::kCode},
    {"gz", TypeCategory::kArchives},
    {"xz", TypeCategory::kArchives},
    {"7z", TypeCategory::kArchives},
    {"so", TypeCategory::kSystem},
    // 3 bytes
    {"stl", TypeCategory::kMedia},
    {"mp4", TypeCategory::kMedia},
    {"m4v", TypeCategory::kMedia},
    {"mov", TypeCategory::kMedia},
    {"mkv", TypeCategory::kMedia},
    {"avi", TypeCategory::kMedia},
    {"wmv", TypeCategory::kMedia},
    {"flv", TypeCategory::kMedia},
    {"mpg", TypeCategory::kMedia},
    {"mts", TypeCategory::kMedia},
    {"3gp", TypeCategory::kMedia},
    {"r3d", TypeCategory::kMedia},
    {"mp3", TypeCategory::kMedia},
    {"m4a", TypeCategory::kMedia},
    {"aac", TypeCategory::kMedia},
    {"wav", TypeCategory::kMedia},
    {"aif", TypeCategory::kMedia},
    {"ogg", TypeCategory::kMedia},
    {"wma", TypeCategory::kMedia},
    {"mid", TypeCategory::kMedia},
    {"caf", TypeCategory::kMedia},
    {"png", TypeCategory::kMedia},
    {"glb", TypeCategory::kMedia},
    {"fbx", TypeCategory::kMedia},
    {"obj", TypeCategory::kMedia},
    {"hdr", TypeCategory::kMedia},
    {"exr", TypeCategory::kMedia},
    {"xcf", TypeCategory::kMedia},
    {"raf", TypeCategory::kMedia},
    {"rw2", TypeCategory::kMedia},
    {"orf", TypeCategory::kMedia},
    {"dng", TypeCategory::kMedia},
    {"jpg", TypeCategory::kMedia},
    {"gif", TypeCategory::kMedia},
    {"arw", TypeCategory::kMedia},
    {"nef", TypeCategory::kMedia},
    {"cr3", TypeCategory::kMedia},
    {"cr2", TypeCategory::kMedia},
    {"psb", TypeCategory::kMedia},
    {"psd", TypeCategory::kMedia},
    {"ico", TypeCategory::kMedia},
    {"svg", TypeCategory::kMedia},
    {"bmp", TypeCategory::kMedia},
    {"tif", TypeCategory::kMedia},
    {"pdf", TypeCategory::kDocuments},
    {"doc", TypeCategory::kDocuments},
    {"xls", TypeCategory::kDocuments},
    {"ppt", TypeCategory::kDocuments},
    {"key", TypeCategory::kDocuments},
    {"odt", TypeCategory::kDocuments},
    {"ods", TypeCategory::kDocuments},
    {"odp", TypeCategory::kDocuments},
    {"rtf", TypeCategory::kDocuments},
    {"txt", TypeCategory::kDocuments},
    {"csv", TypeCategory::kDocuments},
    {"tsv", TypeCategory::kDocuments},
    {"tex", TypeCategory::kDocuments},
    {"log", TypeCategory::kDocuments},
    {"eml", TypeCategory::kDocuments},
    {"msg", TypeCategory::kDocuments},
    {"vcf", TypeCategory::kDocuments},
    {"ics", TypeCategory::kDocuments},
    {"xps", TypeCategory::kDocuments},
    {"vue", TypeCategory::kCode},
    {"pdb", TypeCategory::kCode},
    {"cpp", TypeCategory::kCode},
    {"cxx", TypeCategory::kCode},
    {"hpp", TypeCategory::kCode},
    {"zig", TypeCategory::kCode},
    {"pyc", TypeCategory::kCode},
    {"mjs", TypeCategory::kCode},
    {"cjs", TypeCategory::kCode},
    {"tsx", TypeCategory::kCode},
    {"jsx", TypeCategory::kCode},
    {"jar", TypeCategory::kCode},
    {"kts", TypeCategory::kCode},
    {"php", TypeCategory::kCode},
    {"lua", TypeCategory::kCode},
    {"zsh", TypeCategory::kCode},
    {"idx", TypeCategory::kCode},
    {"xib", TypeCategory::kCode},
    {"ps1", TypeCategory::kCode},
    {"htm", TypeCategory::kCode},
    {"exs", TypeCategory::kCode},
    {"erl", TypeCategory::kCode},
    {"clj", TypeCategory::kCode},
    {"css", TypeCategory::kCode},
    {"nim", TypeCategory::kCode},
    {"sql", TypeCategory::kCode},
    {"map", TypeCategory::kCode},
    {"yml", TypeCategory::kCode},
    {"lib", TypeCategory::kCode},
    {"xml", TypeCategory::kCode},
    {"rar", TypeCategory::kArchives},
    {"raw", TypeCategory::kArchives},
    {"bak", TypeCategory::kArchives},
    {"sit", TypeCategory::kArchives},
    {"xar", TypeCategory::kArchives},
    {"vhd", TypeCategory::kArchives},
    {"vdi", TypeCategory::kArchives},
    {"img", TypeCategory::kArchives},
    {"tgz", TypeCategory::kArchives},
    {"iso", TypeCategory::kArchives},
    {"cab", TypeCategory::kArchives},
    {"lz4", TypeCategory::kArchives},
    {"zst", TypeCategory::kArchives},
    {"txz", TypeCategory::kArchives},
    {"tbz", TypeCategory::kArchives},
    {"bz2", TypeCategory::kArchives},
    {"tar", TypeCategory::kArchives},
    {"zip", TypeCategory::kArchives},
    {"xip", TypeCategory::kApplications},
    {"ipa", TypeCategory::kApplications},
    {"apk", TypeCategory::kApplications},
    {"rpm", TypeCategory::kApplications},
    {"deb", TypeCategory::kApplications},
    {"msi", TypeCategory::kApplications},
    {"exe", TypeCategory::kApplications},
    {"pkg", TypeCategory::kApplications},
    {"dmg", TypeCategory::kApplications},
    {"efi", TypeCategory::kSystem},
    {"drv", TypeCategory::kSystem},
    {"sys", TypeCategory::kSystem},
    {"dll", TypeCategory::kSystem},
    // 4 bytes
    {"tiff", TypeCategory::kMedia},
    {"avif", TypeCategory::kMedia},
    {"webm", TypeCategory::kMedia},
    {"mpeg", TypeCategory::kMedia},
    {"webp", TypeCategory::kMedia},
    {"m2ts", TypeCategory::kMedia},
    {"braw", TypeCategory::kMedia},
    {"usdz", TypeCategory::kMedia},
    {"jpeg", TypeCategory::kMedia},
    {"aiff", TypeCategory::kMedia},
    {"heif", TypeCategory::kMedia},
    {"heic", TypeCategory::kMedia},
    {"flac", TypeCategory::kMedia},
    {"alac", TypeCategory::kMedia},
    {"opus", TypeCategory::kMedia},
    {"icns", TypeCategory::kMedia},
    {"midi", TypeCategory::kMedia},
    {"band", TypeCategory::kMedia},
    {"gltf", TypeCategory::kMedia},
    {"mobi", TypeCategory::kDocuments},
    {"mbox", TypeCategory::kDocuments},
    {"djvu", TypeCategory::kDocuments},
    {"emlx", TypeCategory::kDocuments},
    {"epub", TypeCategory::kDocuments},
    {"docx", TypeCategory::kDocuments},
    {"xlsx", TypeCategory::kDocuments},
    {"pptx", TypeCategory::kDocuments},
    {"json", TypeCategory::kCode},
    {"yaml", TypeCategory::kCode},
    {"toml", TypeCategory::kCode},
    {"html", TypeCategory::kCode},
    {"scss", TypeCategory::kCode},
    {"sass", TypeCategory::kCode},
    {"less", TypeCategory::kCode},
    {"wasm", TypeCategory::kCode},
    {"rlib", TypeCategory::kCode},
    {"dsym", TypeCategory::kCode},
    {"lock", TypeCategory::kCode},
    {"fish", TypeCategory::kCode},
    {"pack", TypeCategory::kCode},
    {"gguf", TypeCategory::kCode},
    {"onnx", TypeCategory::kCode},
    {"ckpt", TypeCategory::kCode},
    {"dart", TypeCategory::kCode},
    {"bash", TypeCategory::kCode},
    {"java", TypeCategory::kCode},
    {"lzma", TypeCategory::kArchives},
    {"vmdk", TypeCategory::kArchives},
    {"vhdx", TypeCategory::kArchives},
    {"zipx", TypeCategory::kArchives},
    {"cpio", TypeCategory::kArchives},
    {"sitx", TypeCategory::kArchives},
    {"snap", TypeCategory::kApplications},
    {"appx", TypeCategory::kApplications},
    {"msix", TypeCategory::kApplications},
    {"mpkg", TypeCategory::kApplications},
    {"vmem", TypeCategory::kSystem},
    {"kext", TypeCategory::kSystem},
    // 5 bytes
    {"blend", TypeCategory::kMedia},
    {"pages", TypeCategory::kDocuments},
    {"ipynb", TypeCategory::kCode},
    {"rmeta", TypeCategory::kCode},
    {"cmake", TypeCategory::kCode},
    {"scala", TypeCategory::kCode},
    {"class", TypeCategory::kCode},
    {"swift", TypeCategory::kCode},
    {"qcow2", TypeCategory::kArchives},
    {"dylib", TypeCategory::kSystem},
    // 6 bytes
    {"prproj", TypeCategory::kMedia},
    {"logicx", TypeCategory::kMedia},
    {"svelte", TypeCategory::kCode},
    {"gradle", TypeCategory::kCode},
    {"backup", TypeCategory::kArchives},
    // 7 bytes
    {"numbers", TypeCategory::kDocuments},
    {"mlmodel", TypeCategory::kCode},
    {"pbxproj", TypeCategory::kCode},
    {"flatpak", TypeCategory::kApplications},
    // 8 bytes
    {"markdown", TypeCategory::kDocuments},
    {"xcconfig", TypeCategory::kCode},
    {"appimage", TypeCategory::kApplications},
    // 9 bytes
    {"fcpbundle", TypeCategory::kMedia},
    // 10 bytes
    {"storyboard", TypeCategory::kCode},
    // 11 bytes
    {"safetensors", TypeCategory::kCode},
    {"sparseimage", TypeCategory::kArchives},
    // 12 bytes
    {"sparsebundle", TypeCategory::kArchives},
};

// Length of the longest extension in the table. It sizes the offset array and the lookup's stack
// buffer, and it is the cutoff above which a lookup gives up, so a longer extension needs this
// value raised first.
constexpr std::size_t kMaxExtension = 12;
// Has one element more than there are lengths, so bucket n is always the range from element n - 1
// up to element n, with 240 closing the last one. Length 4 is entries 155 to 212, which is 58
// rows. Adding a row of length 4 means raising each offset from 213 onward by one, and the
// asserted total below as well.
constexpr std::array<std::size_t, kMaxExtension + 1> kFirstOfLength = {
    0, 6, 31, 155, 213, 223, 228, 232, 235, 236, 237, 239, 240};
// Catches a row added or removed without touching the offsets. The total must equal the last
// offset; otherwise rows past it would never be searched.
static_assert(std::size(kExtensions) == 240);

// Every entry sits in the bucket of its own length, so a lookup never misses one.
constexpr bool buckets_match() {
  // Checks each row between consecutive offsets against the bucket's length. A row filed under the
  // wrong length, or an offset that is off by one, makes this return false and stops the build.
  // The order of rows inside a bucket is free, as lookups scan the bucket from start to end.
  for (std::size_t n = 1; n <= kMaxExtension; ++n) {
    for (std::size_t i = kFirstOfLength[n - 1]; i < kFirstOfLength[n]; ++i) {
      if (kExtensions[i].text.size() != n) return false;
    }
  }
  return true;
}
static_assert(buckets_match());

// Lower-cases ASCII letters only: 'A' (65) becomes 'a' (97). Bytes of multi-byte UTF-8 characters
// lie outside the range and pass unchanged, and the result does not depend on the locale.
constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Folds both sides, so "Foo.APP" ends with ".app". The name must be strictly longer than the
// suffix: a folder called just ".app" is not taken for a bundle.
bool ends_with_folded(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (fold(tail[i]) != fold(suffix[i])) return false;
  }
  return true;
}

// The byte after the prefix must be a slash or the end of the path, so "/usr" covers "/usr" and
// "/usr/bin" but not "/usr2". The length test comes first in the second condition, which keeps the
// index inside the path.
bool at_or_below(std::string_view path, std::string_view root) {
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

// The tests run from most to least binding and the first hit wins: inherited class, bundle suffix,
// developer name, application library, system root, then caches and logs. Changing their order
// changes results for folders that meet several of them, such as a bundle below a system location
// that is itself the scan's root.
FolderClass folder_class(std::string_view name, std::string_view path,
                         std::optional<std::string_view> parent_name, FolderClass parent_class) {
  // Inheritance outranks the folder's own name: a "Tool.app" inside "node_modules" stays
  // kDeveloper. Without a parent name the folder is a root, and parent_class is ignored.
  if (parent_name && parent_class != FolderClass::kNone) return parent_class;
  for (std::string_view s : kBundleSuffixes) {
    if (ends_with_folded(name, s)) return FolderClass::kApplications;
  }
  for (std::string_view d : kDeveloperNames) {
    if (name == d) return FolderClass::kDeveloper;
  }
  // Stands ahead of the system roots, so a path that is_app_library_path accepts counts as
  // applications even if it lies below one of them. "/Applications" is compared as a whole path;
  // the folders below it get the class by inheritance.
  if (path == "/Applications" || is_app_library_path(path)) return FolderClass::kApplications;
  for (std::string_view r : kSystemRoots) {
    if (at_or_below(path, r)) return FolderClass::kSystem;
  }
  // Reaches a "Library" folder that has no class itself, such as one in a home folder: its
  // "Caches" and "Logs" become system while its other folders go on being judged one by one. For
  // "/Library" the system roots and inheritance have already answered.
  if (parent_name && *parent_name == "Library" && (name == "Caches" || name == "Logs")) {
    return FolderClass::kSystem;
  }
  return FolderClass::kNone;
}

// Folds the extension into a stack buffer, then scans only the bucket of its length, so no memory
// is allocated. "JPEG" becomes "jpeg", has length 4, and is compared with entries 155 to 212 until
// it matches kMedia.
TypeCategory extension_category(std::string_view extension) {
  const std::size_t n = extension.size();
  // Both limits protect what follows: a length of 0 would make n - 1 wrap around as an index, and
  // one above 12 would overrun the folded buffer and the offset array.
  if (n == 0 || n > kMaxExtension) return TypeCategory::kOther;
  char folded[kMaxExtension];
  for (std::size_t i = 0; i < n; ++i) folded[i] = fold(extension[i]);
  const std::string_view key(folded, n);
  for (std::size_t i = kFirstOfLength[n - 1]; i < kFirstOfLength[n]; ++i) {
    if (kExtensions[i].text == key) return kExtensions[i].category;
  }
  return TypeCategory::kOther;
}

// A classed folder overrides the extension: "photo.png" in a kDeveloper folder is code, and in a
// kNone folder it is media. The switch has no default, so compilers that check enum switches can
// report a class added later without a case.
TypeCategory file_type(std::string_view name, FolderClass folder) {
  switch (folder) {
    case FolderClass::kApplications:
      return TypeCategory::kApplications;
    case FolderClass::kDeveloper:
      return TypeCategory::kCode;
    case FolderClass::kSystem:
      return TypeCategory::kSystem;
    case FolderClass::kNone:
      break;
  }
  const std::size_t dot = name.rfind('.');
  // Three kinds of name have no usable extension: no dot at all ("README"), a single leading dot
  // (".bashrc") and a trailing dot ("notes."). Otherwise the last dot counts, so "backup.tar.gz"
  // is looked up as "gz" and ".config.json" as "json".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return TypeCategory::kOther;
  }
  return extension_category(name.substr(dot + 1));
}

// Takes the raw number rather than the enum, so that any byte value may be passed; 7 and above
// give an empty view instead of reading past the names.
std::string_view type_category_name(std::uint8_t category) {
  return category < kTypeCategoryCount ? kCategoryNames[category] : std::string_view();
}

// The inverse of type_category_name: the index of the matching name is the enum value, so a match
// at index 2 yields kCode. The comparison is case-sensitive, and "Media" gives nullopt if the
// table holds "media".
std::optional<TypeCategory> type_category_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kTypeCategoryCount; ++i) {
    if (kCategoryNames[i] == name) return static_cast<TypeCategory>(i);
  }
  return std::nullopt;
}

}  // namespace vorpane::engine
