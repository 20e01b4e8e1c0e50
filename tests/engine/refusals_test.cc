// The refusal table: every kind's reason and the sentence the shell shows for it.
#include "base/refusals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace vorpane::engine {
namespace {

TEST(Refusals, EachKindReasonAndSentence) {
  struct Row {
    Refusal kind;
    const char* sentence;  // for the path /p
  };
  // One row per kind, in declaration order; the reason is the sentence's text after "/p".
  const Row rows[] = {
      {Refusal::kNotAbsolute, "/p: path is not absolute"},
      {Refusal::kNotClean, "/p: path has an empty, \".\" or \"..\" component"},
      {Refusal::kPathTooLong, "/p: path is too long"},
      {Refusal::kNotAbsoluteFolder, "/p not an absolute folder path."},
      {Refusal::kAmbiguousPath,
       "/p names more than one item (names that are not valid UTF-8 show as the same text); "
       "choose it again from a fresh listing."},
      {Refusal::kProtectedFile, "/p is in a protected location."},
      {Refusal::kProtectedFolder, "/p is, or holds, a protected location."},
      {Refusal::kMount, "/p is, or holds, a mount point, and nothing is taken from another mount."},
      {Refusal::kThroughLink,
       "/p is reached through a link (or a folder above it changed since the scan)."},
      {Refusal::kLinkOrThroughOne, "/p is a link, or is reached through one."},
      {Refusal::kInVersionControl, "/p is inside a version-control store."},
      {Refusal::kHoldsMountPoint, "/p holds another volume's mount point."},
      {Refusal::kGone, "/p no longer exists."},
      {Refusal::kCannotBeRead, "/p cannot be read."},
      {Refusal::kPartsUnread, "/p parts of it could not be read."},
      {Refusal::kNotRealFolder, "/p not a real folder (a link or a file)."},
      {Refusal::kNotAFolder, "/p not a folder."},
      {Refusal::kNotOpenable, "/p is no longer a folder that can be opened (gone, or now a link)."},
      {Refusal::kNoLongerFolder, "/p is no longer a folder (gone, or now a link)."},
      {Refusal::kReplaced, "/p is not the folder that was scanned (it was replaced)."},
      {Refusal::kChanged, "/p changed since the scan; rescan to see it as it is now."},
      {Refusal::kAgeUnknown, "/p its age is unknown."},
      {Refusal::kTooRecent, "/p changed too recently (see newest_change)."},
      {Refusal::kNotDuplicate, "/p not a duplicate in the current results."},
      {Refusal::kNotInResults, "/p not in these results."},
      {Refusal::kNotBuildFolder, "/p is not a build folder in these results."},
      {Refusal::kAlreadyRemoved, "/p already removed."},
      {Refusal::kScannedRoot, "/p is a scanned folder; remove what is inside it instead."},
      {Refusal::kInsideAnotherRoot, "/p inside another root."},
      {Refusal::kSameFile, "/p is the same file as its surviving copy, reached by another path."},
      {Refusal::kSameFolder,
       "/p is the same folder as its surviving copy, reached by another path."},
      {Refusal::kNoKeeper, "/p no surviving copy was named."},
      {Refusal::kNotIdentical,
       "/p no longer identical to a surviving copy (or it differs in files the scan ignored, "
       "such as dependency folders). Use the Trash instead."},
      {Refusal::kKeeperNotChecked,
       "/p its surviving copy could not be checked, so it was left as it is."},
      {Refusal::kNotRecorded,
       "/p its removal could not be recorded among the program's files, so it was left as it "
       "is."},
      {Refusal::kPartlyRemoved,
       "/p was stopped partway: what is left of it is back under its name."},
      {Refusal::kKeptNewEntries,
       "/p holds entries that were not there when it was compared: they stay in it, under its "
       "name."},
      {Refusal::kKeptChangedEntries,
       "/p holds entries that changed after it was compared: they stay in it, under its name."},
      {Refusal::kNoLongerBuildOutput, "/p is no longer build output."},
      {Refusal::kManifestGone, "/p its manifest is gone, so it is no longer build output."},
      {Refusal::kCacheTagGone, "/p its CACHEDIR.TAG is gone, so it is no longer build output."},
      {Refusal::kLayoutChanged, "/p its layout changed, so it is no longer build output."},
      {Refusal::kTrashRefused, "/p could not be moved to the Trash."},
      {Refusal::kCannotBeTaken, "/p cannot be taken from its place."},
  };
  ASSERT_EQ(std::size(rows), refusal_detail::kReasons.size());
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(static_cast<std::size_t>(r.kind), i) << r.sentence;
    const std::string_view reason = refusal_reason(r.kind);
    EXPECT_EQ(refusal_sentence(r.kind, "/p"), r.sentence);
    // Short lower-case phrases with no full stop of their own but the one advice text.
    EXPECT_TRUE(reason.front() >= 'a' && reason.front() <= 'z') << reason;
    EXPECT_EQ(reason.back() == '.', r.kind == Refusal::kNotIdentical) << reason;
    // Handed out through the C interface as it is.
    EXPECT_EQ(std::strlen(reason.data()), reason.size()) << reason;
    EXPECT_TRUE(seen.insert(reason).second) << "two kinds share " << reason;
  }
}

TEST(Refusals, SentenceOfAReasonGivenAsText) {
  struct Row {
    std::string_view path, reason, sentence;
  };
  const Row rows[] = {
      // The form follows the reason, also one the engine handed over as text.
      {"/h/a/../b", "path has an empty, \".\" or \"..\" component",
       "/h/a/../b: path has an empty, \".\" or \"..\" component"},
      {"rel", "path is not absolute", "rel: path is not absolute"},
      {"/home/me/.ssh/id", "is in a protected location",
       "/home/me/.ssh/id is in a protected location."},
      // Only a reason that begins with the word "path" speaks of the text.
      {"/x", "pathway is blocked", "/x pathway is blocked."},
      {"", "is in a protected location", " is in a protected location."},
  };
  for (const Row& r : rows) EXPECT_EQ(refusal_sentence(r.path, r.reason), r.sentence) << r.path;
}

TEST(Refusals, ReasonWithDetail) {
  EXPECT_EQ(refusal_reason(Refusal::kCannotBeRead, "permission denied"),
            "cannot be read (permission denied)");
  EXPECT_EQ(refusal_reason(Refusal::kCannotBeRead, "Permission denied (os error 13)"),
            "cannot be read (Permission denied (os error 13))");
}

}  // namespace
}  // namespace vorpane::engine
