// Golden texts: expected outputs checked in under tests/golden/. A test compares its output with
// the file; running the tests with VORPANE_UPDATE_GOLDENS=1 rewrites the files from the outputs
// instead (review the diff before committing). Goldens are never edited by hand.
#ifndef VORPANE_TESTS_SUPPORT_GOLDEN_H_
#define VORPANE_TESTS_SUPPORT_GOLDEN_H_

#include <string>
#include <string_view>

namespace vorpane::testing {

// Empty when actual equals the golden file tests/golden/<name> (or the file was just rewritten);
// otherwise a description of the first difference.
std::string golden_mismatch(std::string_view name, std::string_view actual);

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SUPPORT_GOLDEN_H_
