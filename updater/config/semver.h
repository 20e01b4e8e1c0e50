// Semantic versions (Semantic Versioning 2.0): reading, writing and ordering.
#ifndef VORPANE_UPDATER_CONFIG_SEMVER_H_
#define VORPANE_UPDATER_CONFIG_SEMVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/errors.h"

namespace vorpane::updater {

using platform::Failure;
using platform::Result;

struct Semver {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata identifiers, in order

  // major.minor.patch, then "-" and the pre-release and "+" and the build metadata when present.
  std::string to_string() const;
};

// Reads exactly the grammar of the standard: no leading "v", no blanks, no leading zeros in
// numbers, no empty identifiers. The failure says what is wrong and where.
Result<Semver, Failure> semver_parse(std::string_view text);

// Precedence as the standard defines it: build metadata takes no part. Negative, zero or
// positive as a is lower than, equal to or higher than b.
int semver_precedence(const Semver& a, const Semver& b);

// A total order: precedence first, then build metadata (none before any; identifiers compared
// as pre-release identifiers are), so versions that differ only in build metadata are unequal.
int semver_compare(const Semver& a, const Semver& b);

bool operator==(const Semver& a, const Semver& b);

// The version as a Debian package carries it, ordered by dpkg as the semantic version is: a
// pre-release follows "~", which sorts before its release ("1.3.0-rc.1" is "1.3.0~rc.1"); build
// metadata follows "+" as written. A hyphen inside a pre-release identifier is kept, which dpkg
// would read as a revision: the package builder refuses such versions.
std::string debian_version(const Semver& version);
// The same for a version as written; a text that is no semantic version comes back unchanged.
std::string debian_version(std::string_view version);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_SEMVER_H_
