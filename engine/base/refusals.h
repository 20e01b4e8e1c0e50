// The one table of refusals: why an item named by a removal, move, clean or browser request was
// not acted on. The engine books the short reason beside the item's path in its answers; the shell
// writes the same reason into a sentence that names the item. Every refusal text lives here.
//
// A reason is a short lower-case phrase without a final full stop (a few advice texts end in a
// sentence of their own). A reason about the path's text begins "path ".
#ifndef VORPANE_ENGINE_BASE_REFUSALS_H_
#define VORPANE_ENGINE_BASE_REFUSALS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorpane::engine {

enum class Refusal : std::uint8_t {
  // The path's text.
  kNotAbsolute,
  kNotClean,
  kPathTooLong,
  kNotAbsoluteFolder,
  kAmbiguousPath,
  // Where the item lies.
  kProtectedFile,
  kProtectedFolder,
  kMount,
  kThroughLink,
  kLinkOrThroughOne,
  kInVersionControl,
  kHoldsMountPoint,
  // What became of the item since it was listed.
  kGone,
  kCannotBeRead,
  kPartsUnread,
  kNotRealFolder,
  kNotAFolder,
  kNotOpenable,
  kNoLongerFolder,
  kReplaced,
  kChanged,
  kAgeUnknown,
  kTooRecent,
  // The item and the results.
  kNotDuplicate,
  kNotInResults,
  kNotBuildFolder,
  kAlreadyRemoved,
  kScannedRoot,
  kInsideAnotherRoot,
  kSameFile,
  kSameFolder,
  kNoKeeper,
  kNotIdentical,
  kKeeperNotChecked,
  kNotRecorded,
  kPartlyRemoved,
  kKeptNewEntries,
  kKeptChangedEntries,
  kNoLongerBuildOutput,
  kManifestGone,
  kCacheTagGone,
  kLayoutChanged,
  // The act itself.
  kTrashRefused,
  kCannotBeTaken,
};

namespace refusal_detail {

// By Refusal, in declaration order. Each text is a literal, so its data() ends in a NUL and lives
// for the life of the process (the C entries hand it out as it is).
inline constexpr std::array<std::string_view, 44> kReasons = {
    "path is not absolute",
    "path has an empty, \".\" or \"..\" component",
    "path is too long",
    "not an absolute folder path",
    "names more than one item (names that are not valid UTF-8 show as the same text); choose it "
    "again from a fresh listing",
    "is in a protected location",
    "is, or holds, a protected location",
    "is, or holds, a mount point, and nothing is taken from another mount",
    "is reached through a link (or a folder above it changed since the scan)",
    "is a link, or is reached through one",
    "is inside a version-control store",
    "holds another volume's mount point",
    "no longer exists",
    "cannot be read",
    "parts of it could not be read",
    "not a real folder (a link or a file)",
    "not a folder",
    "is no longer a folder that can be opened (gone, or now a link)",
    "is no longer a folder (gone, or now a link)",
    "is not the folder that was scanned (it was replaced)",
    "changed since the scan; rescan to see it as it is now",
    "its age is unknown",
    "changed too recently (see newest_change)",
    "not a duplicate in the current results",
    "not in these results",
    "is not a build folder in these results",
    "already removed",
    "is a scanned folder; remove what is inside it instead",
    "inside another root",
    "is the same file as its surviving copy, reached by another path",
    "is the same folder as its surviving copy, reached by another path",
    "no surviving copy was named",
    "no longer identical to a surviving copy (or it differs in files the scan ignored, such as "
    "dependency folders). Use the Trash instead.",
    "its surviving copy could not be checked, so it was left as it is",
    "its removal could not be recorded among the program's files, so it was left as it is",
    "was stopped partway: what is left of it is back under its name",
    "holds entries that were not there when it was compared: they stay in it, under its name",
    "holds entries that changed after it was compared: they stay in it, under its name",
    "is no longer build output",
    "its manifest is gone, so it is no longer build output",
    "its CACHEDIR.TAG is gone, so it is no longer build output",
    "its layout changed, so it is no longer build output",
    "could not be moved to the Trash",
    "cannot be taken from its place",
};
static_assert(kReasons.size() == static_cast<std::size_t>(Refusal::kCannotBeTaken) + 1,
              "one reason per refusal");

}  // namespace refusal_detail

// The refusal's reason, as an answer books it beside the item's path ("is in a protected
// location"). NUL-terminated, static.
constexpr std::string_view refusal_reason(Refusal r) {
  return refusal_detail::kReasons[static_cast<std::size_t>(r)];
}

// The reason with a detail in parentheses: "cannot be read (permission denied)".
std::string refusal_reason(Refusal r, std::string_view detail);

// One sentence naming the item (path as it is to be shown) and saying why it was refused. A
// reason about the path's text follows the path and ": " ("/x/..: path has an empty, ..."); any
// other reason follows the path and a blank and ends with a full stop, its own when it has one
// ("/x is in a protected location."). reason may be one the engine handed over as text.
std::string refusal_sentence(std::string_view path, std::string_view reason);
std::string refusal_sentence(Refusal r, std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_REFUSALS_H_
