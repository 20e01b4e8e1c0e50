// Request paths: exact forms decoded, texts with U+FFFD looked up on the file system or among
// stored paths, and the C entry the shell decodes its requests' paths with.
#include "protection/request_path.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "platform/file_layer.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

// Turns request texts into path bytes in two ways, both by comparing a text with the repaired form
// of real names. resolve_request_path reads folders as it walks the text, while StoredPathNames
// reads none and gathers matches from the paths offered to it. The latter needs an order: requests
// go to the constructor, then the stored paths to offer, and named comes last, since a later offer
// can still make a single match ambiguous. The C entry takes the first way and copies the result
// into the caller's buffer.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool shows_replacement(std::string_view text) {
  return text.find(kReplacementCharacter) != std::string_view::npos;
}

// The names of folder shown as component: none, the one, or kAmbiguous for several.
RequestPath::Kind look_up_component(const std::string& folder, std::string_view component,
                                    std::string& found) {
  pf::DirStream* stream = pf::dirstream_open(folder.empty() ? std::string_view("/") : folder);
  if (stream == nullptr) return RequestPath::Kind::kFound;  // nothing to look in: as written
  std::string shown;
  bool any = false;
  RequestPath::Kind kind = RequestPath::Kind::kFound;
  while (const char* name = pf::posix_readdir(stream)) {
    const std::string_view n(name);
    if (!needs_exact_form(n)) continue;  // shows as itself, without U+FFFD
    shown.clear();
    append_utf8_repaired(shown, n);
    if (shown != component) continue;
    // Reading goes on after the first match, because only a second one shows the ambiguity. It
    // leaves by break so that the stream is still closed.
    if (any) {
      kind = RequestPath::Kind::kAmbiguous;
      break;
    }
    any = true;
    found.assign(n);
  }
  pf::posix_closedir(stream);
  return kind;
}

}  // namespace

RequestPath resolve_request_path(std::string_view text, bool last_is_new) {
  RequestPath out;
  if (text.find('\0') != std::string_view::npos) {
    std::optional<std::string> bytes = decode_exact_form(text, nullptr);
    out.path = bytes ? std::move(*bytes) : std::string(text);
    return out;
  }
  if (!shows_replacement(text) || text.empty() || text.front() != '/') {
    out.path.assign(text);
    return out;
  }
  // Component by component, each looked up in the folder the ones before it name.
  std::size_t at = 1;
  out.path = "/";
  std::string found;
  // For "/a/b" the first pass takes "a" and moves to 3, the second takes "b" and ends the loop.
  // With "/a/" the last component is empty and adds nothing, so the trailing slash stays.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view component = text.substr(at, end - at);
    const bool last = end == text.size();
    std::string folder = out.path;
    if (folder.size() > 1) folder.pop_back();  // "/a/b/" -> "/a/b"
    found.clear();
    if (shows_replacement(component) && !(last && last_is_new)) {
      out.kind = look_up_component(folder, component, found);
      // The path then holds just the components before this one, so it is of use only with kFound.
      if (out.kind == RequestPath::Kind::kAmbiguous) return out;
    }
    // A directory entry's name is never empty, so an empty found means no lookup or no match.
    out.path.append(found.empty() ? component : std::string_view(found));
    if (!last) out.path.push_back('/');
    at = end + 1;
  }
  return out;
}

StoredPathNames::StoredPathNames(const std::vector<std::string>& requests) {
  decoded_.reserve(requests.size());
  exact_.reserve(requests.size());
  for (const std::string& request : requests) {
    RequestPath d;
    const bool exact = request.find('\0') != std::string::npos;
    if (exact) {
      std::optional<std::string> bytes = decode_exact_form(request, nullptr);
      d.path = bytes ? std::move(*bytes) : request;
    } else {
      d.path = request;
      // Equal requests share one entry and so get the same answer.
      if (shows_replacement(request)) shown_.try_emplace(request);
    }
    decoded_.push_back(std::move(d));
    exact_.push_back(exact);
  }
}

void StoredPathNames::offer(std::string_view stored) {
  if (!needs_exact_form(stored)) return;
  scratch_.clear();
  append_utf8_repaired(scratch_, stored);
  const auto it = shown_.find(scratch_);
  if (it == shown_.end()) return;
  Matches& m = it->second;
  if (!m.any) {
    m.any = true;
    m.first.assign(stored);
  } else if (m.first != stored) {
    m.several = true;
  }
}

StoredPathNames::Named StoredPathNames::named(std::size_t i) const {
  const RequestPath& d = decoded_[i];
  // An exact form must not reach shown_: its decoded bytes could equal another request's text and
  // would then be swapped for that text's match.
  if (d.kind != RequestPath::Kind::kFound || exact_[i]) return {d.kind, d.path};
  const auto it = shown_.find(d.path);
  if (it == shown_.end() || !it->second.any) return {d.kind, d.path};
  if (it->second.several) return {RequestPath::Kind::kAmbiguous, d.path};
  return {RequestPath::Kind::kFound, it->second.first};
}

}  // namespace vorpane::engine

extern "C" {

int32_t engine_request_path(const char* text, uint64_t text_len, uint32_t flags, char* out,
                            uint64_t out_size, uint64_t* length) {
  namespace ve = vorpane::engine;
  // Zeroed before the first test, so the length stays 0 on every return but success.
  if (length != nullptr) *length = 0;
  if (text == nullptr || out == nullptr || out_size == 0) return -1;
  try {
    const ve::RequestPath p =
        ve::resolve_request_path(std::string_view(text, text_len), (flags & 1) != 0);
    switch (p.kind) {
      case ve::RequestPath::Kind::kAmbiguous:
        return 1;
      case ve::RequestPath::Kind::kFound:
        break;
    }
    // One byte is kept for the closing NUL: a path of 10 bytes needs an out_size of at least 11.
    if (p.path.size() >= out_size) return 3;
    std::memcpy(out, p.path.data(), p.path.size());
    out[p.path.size()] = '\0';
    if (length != nullptr) *length = p.path.size();
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // extern "C"
