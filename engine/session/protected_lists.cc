// The session's protected lists and home folder: setting and reporting them.
#include <new>
#include <string>
#include <vector>

#include "base/c_guard.h"
#include "base/json.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "protection/protected.h"
#include "session/session.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;

// For example, what "home" and path "docs" give: home "docs" is not an absolute path.
std::string not_absolute(std::string_view what, std::string_view path) {
  std::string m(what);
  m.append(" \"").append(path).append("\" is not an absolute path");
  return m;
}

// Works on local copies and replaces the session's lists only once every entry has passed, so a
// refused list returns -1 with a message and leaves the earlier lists and generation as they were.
// An empty array clears both lists.
int32_t set_protected_locations(ResultsSession& s, const char* json) {
  s.begin_call();
  auto entries = read_json_string_array(json);
  if (!entries) {
    s.message.set("protected locations are not a JSON array of paths");
    return -1;
  }
  // A location given in exact form (base/utf8.h) is its bytes.
  for (std::string& e : entries.value()) {
    // Only an entry with a NUL byte can be in exact form; the others are already plain path text.
    if (e.find('\0') == std::string::npos) continue;
    auto bytes = decode_exact_form(e, nullptr);
    if (!bytes) {
      s.message.set("protected location holds a NUL byte that is not part of an exact path form");
      return -1;
    }
    e = std::move(*bytes);
  }
  std::vector<std::string> user, resolved;
  user.reserve(entries->size());
  for (const std::string& e : entries.value()) {
    user.push_back(pf::dupe_path_slashes(e));
    // A root length of 0 means the path is relative. The message quotes the entry from before its
    // slashes were normalised.
    if (pf::path_root_len(user.back()) == 0) {
      s.message.set(not_absolute("protected location", e));
      return -1;
    }
  }
  // A location reached through a symbolic link is kept under both spellings: if /a links to /b,
  // the user list holds /a and the resolved list holds /a and /b. One that cannot be resolved,
  // such as a missing folder, keeps just its given spelling.
  for (const std::string& e : user) {
    resolved.push_back(e);
    if (auto real = pf::realpath_alloc_z(e); real && *real != e) {
      resolved.push_back(std::move(*real));
    }
  }
  s.user_protected = std::move(user);
  s.user_protected_resolved = std::move(resolved);
  ++s.protected_generation;
  return 0;
}

// Unlike a protected location, the home is stored under one spelling: the real path, or the
// normalised one when it cannot be resolved. A relative path leaves the old home in place.
int32_t set_home(ResultsSession& s, const char* path) {
  s.begin_call();
  std::string normal = pf::dupe_path_slashes(path);
  if (pf::path_root_len(normal) == 0) {
    s.message.set(not_absolute("home", path));
    return -1;
  }
  auto real = pf::realpath_alloc_z(normal);
  s.home = real ? std::move(*real) : std::move(normal);
  // Shares its counter with set_protected_locations, since either call changes what counts as
  // protected.
  ++s.protected_generation;
  return 0;
}

const char* protected_locations(ResultsSession& s) {
  s.begin_call();
  JsonWriter w(s.answer);
  w.begin_object().key("system").begin_array();
  for (std::string_view p : kPosixSystemRoots) w.string(p);
  for (std::string_view p : kPlatformSystemRoots) w.string(p);
  w.end_array().key("home").begin_array();
  // Without a home the "home" array is still written, but empty.
  if (s.home) {
    std::string home;
    // JSON text must be valid UTF-8 while a path may hold other bytes, so a repaired copy is
    // written and s.home keeps its own bytes.
    append_utf8_repaired(home, *s.home);
    for (std::string_view f : kHomeDataFolders) w.string(pf::join_path(home, f));
    for (std::string_view f : kPlatformHomeFolders) w.string(pf::join_path(home, f));
  }
  w.end_array().key("stores").begin_array();
  for (std::string_view p : kVersionControlStores) w.string(p);
  w.string(kTrashFolderName).string(std::string(kTrashFolderPrefix) + "*");
  w.end_array().key("packages").begin_array();
  for (std::string_view p : kPackageSuffixes) w.string(p);
  // Reports the list as the user set it; the real paths added to user_protected_resolved are left
  // out.
  w.end_array().path_list_member("user", s.user_protected.size(), [&s](std::size_t i) {
    return std::string_view(s.user_protected[i]);
  });
  w.end_object();
  return s.finish_answer();
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

// Null arguments are turned away before the guard, which needs the session for its message, so
// they return -1 without setting one.
int32_t engine_set_protected_locations(ResultsSession* session, const char* json) {
  if (session == nullptr || json == nullptr) return -1;
  return vorpane::engine::guarded<int32_t>(-1, &session->message, [&] {
    return vorpane::engine::set_protected_locations(*session, json);
  });
}

int32_t engine_set_home(ResultsSession* session, const char* path) {
  if (session == nullptr || path == nullptr) return -1;
  return vorpane::engine::guarded<int32_t>(
      -1, &session->message, [&] { return vorpane::engine::set_home(*session, path); });
}

const char* engine_protected_locations(ResultsSession* session) {
  if (session == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::protected_locations(*session); });
}

}  // extern "C"
