// Semantic versions (Semantic Versioning 2.0): reading, writing and ordering.
#ifndef VORPANE_UPDATER_CONFIG_SEMVER_H_
#define VORPANE_UPDATER_CONFIG_SEMVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/config/result.h"

namespace vorpane::updater {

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
Result<Semver> semver_parse(std::string_view text);

// Precedence as the standard defines it: build metadata takes no part. Negative, zero or
// positive as a is lower than, equal to or higher than b.
int semver_precedence(const Semver& a, const Semver& b);

// A total order: precedence first, then build metadata (none before any; identifiers compared
// as pre-release identifiers are), so versions that differ only in build metadata are unequal.
int semver_compare(const Semver& a, const Semver& b);

bool operator==(const Semver& a, const Semver& b);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_SEMVER_H_
