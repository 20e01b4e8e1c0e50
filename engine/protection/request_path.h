// How a path in a request names an item. A request names a path by its exact form (base/utf8.h),
// which is its bytes, or by a text. A text holding U+FFFD may be the shown text of a name that is
// not valid UTF-8, and two names may show as the same text, so such a text is taken as naming an
// item only when one item shows as it: on the file system each of its components holding U+FFFD
// is looked up among the names of its folder; against stored paths (scan results) among the
// stored paths. A text that two or more show as is refused: the item it meant cannot be told. A
// text holding a NUL that begins no escape names no item and is taken as written, for each command
// to refuse it as it refuses any path holding a NUL.
#ifndef VORPANE_ENGINE_PROTECTION_REQUEST_PATH_H_
#define VORPANE_ENGINE_PROTECTION_REQUEST_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/refusals.h"
#include "base/utf8.h"

namespace vorpane::engine {

struct RequestPath {
  // kAmbiguous: refused with Refusal::kAmbiguousPath (base/refusals.h).
  enum class Kind { kFound, kAmbiguous };
  Kind kind = Kind::kFound;
  // kFound: the bytes of the path named (a text that no item shows as stays as written).
  std::string path;
};

// The path a request's text names on the file system. last_is_new: the last component names an
// item to be made and is taken as written.
RequestPath resolve_request_path(std::string_view text, bool last_is_new);

// Request paths matched against a set of stored paths: an exact form names the stored path of
// its bytes, a text without U+FFFD the stored path equal to it, and a text with U+FFFD the one
// stored path shown as it (itself when none is).
class StoredPathNames {
 public:
  // One request: what it names once every stored path was offered.
  struct Named {
    RequestPath::Kind kind = RequestPath::Kind::kFound;
    std::string path;
  };

  explicit StoredPathNames(const std::vector<std::string>& requests);
  // Whether a stored path must be offered at all (some request is a text with U+FFFD).
  bool wants_stored() const { return !shown_.empty(); }
  // Offers one stored path (offering one twice changes nothing).
  void offer(std::string_view stored);
  // What request i names.
  Named named(std::size_t i) const;

 private:
  struct Matches {
    std::string first;
    bool several = false;
    bool any = false;
  };
  std::vector<RequestPath> decoded_;
  std::vector<bool> exact_;                         // whether request i was an exact form
  std::unordered_map<std::string, Matches> shown_;  // a text with U+FFFD: stored paths shown as it
  std::string scratch_;
};

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_PROTECTION_REQUEST_PATH_H_
