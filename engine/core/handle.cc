// C entries that create, configure, read and free an EngineHandle.
#include "core/handle.h"

#include <iterator>
#include <new>

#include "base/c_guard.h"
#include "base/refusals.h"
#include "platform/path_text.h"
#include "vorpane/engine.h"

using vorpane::engine::guarded;
using vorpane::engine::Refusal;
using vorpane::engine::refusal_reason;
using vorpane::engine::ScanMode;
using vorpane::platform::dupe_path_slashes;
using vorpane::platform::path_root_len;

namespace vorpane::engine {

// The bound of 27 is fixed here and in the header's declaration. A bound larger than the list
// would leave null pointers at its end, and duplicate_run_config builds a std::string from every
// element, which must not happen with null. engine_protected_names_json spells the same names out
// by hand, so a change here needs the same change there.
const char* const kCredentialStoreNames[27] = {".ssh",
                                               ".gnupg",
                                               "Keychains",
                                               ".password-store",
                                               ".vault-token",
                                               ".aws",
                                               ".azure",
                                               "gcloud",
                                               ".kube",
                                               ".docker",
                                               ".terraform.d",
                                               ".netrc",
                                               ".git-credentials",
                                               ".npmrc",
                                               ".pypirc",
                                               ".pgpass",
                                               ".my.cnf",
                                               ".boto",
                                               ".s3cfg",
                                               ".env",
                                               ".envrc",
                                               ".codex",
                                               ".claude",
                                               ".claude.json",
                                               ".gemini",
                                               ".zsh_history",
                                               ".bash_history"};

const char* const kDefaultExcludedNames[20] = {
    "node_modules",  "bower_components", ".zig-cache",    "zig-cache",   "zig-out",
    "__pycache__",   ".mypy_cache",      ".pytest_cache", ".ruff_cache", ".tox",
    ".gradle",       ".svelte-kit",      ".next",         ".nuxt",       ".turbo",
    ".parcel-cache", "DerivedData",      ".DS_Store",     "Thumbs.db",   "desktop.ini"};

// Works on a copy of the handle's config, so building the list for one run leaves nothing behind
// for the next.
ScanConfig duplicate_run_config(EngineHandle& h) {
  ScanConfig c = h.config;
  c.excludes.clear();
  // Reserves for the largest case, both flags set: with three never-scan names that is 20 + 27 + 3
  // = 50 entries, so none of the steps below makes the vector grow again.
  c.excludes.reserve(std::size(kDefaultExcludedNames) + std::size(kCredentialStoreNames) +
                     h.never_scan_names.size());
  if (flag_set(h.use_default_excludes)) {
    // assign replaces the whole list, so this step has to stay ahead of the two that append.
    c.excludes.assign(std::begin(kDefaultExcludedNames), std::end(kDefaultExcludedNames));
  }
  if (flag_set(h.skip_credentials)) {
    c.excludes.insert(c.excludes.end(), std::begin(kCredentialStoreNames),
                      std::end(kCredentialStoreNames));
  }
  c.excludes.insert(c.excludes.end(), h.never_scan_names.begin(), h.never_scan_names.end());
  c.exclude_paths = h.never_scan_paths;
  // The copy points at the board inside the handle, which is how engine_cancel and engine_progress
  // reach a run using these settings. The handle must therefore outlive the returned config.
  c.progress_board = &h.progress_board;
  // The setter writes the handle's own flag and not the one in config, so without this line the
  // copy would carry config's value instead.
  c.use_default_excludes = h.use_default_excludes;
  return c;
}

}  // namespace vorpane::engine

extern "C" {

// Answers null when the memory for the handle cannot be had; the other entries check for a null
// handle.
EngineHandle* engine_handle_new(void) { return new (std::nothrow) EngineHandle(); }

void engine_handle_free(EngineHandle* handle) { delete handle; }

void engine_set_min_size(EngineHandle* h, uint64_t v) {
  if (h != nullptr) h->config.min_size = v;
}
void engine_set_max_size(EngineHandle* h, uint64_t v) {
  if (h != nullptr) h->config.max_size = v;
}
void engine_set_threads(EngineHandle* h, uint32_t v) {
  if (h != nullptr) h->config.threads = v;
}
void engine_set_include_hidden(EngineHandle* h, uint8_t v) {
  if (h != nullptr) h->config.include_hidden = v;
}
void engine_set_analyze_dirs(EngineHandle* h, uint8_t v) {
  if (h != nullptr) h->config.analyze_dirs = v;
}
void engine_set_use_default_excludes(EngineHandle* h, uint8_t v) {
  if (h != nullptr) h->use_default_excludes = v;
}
// Stores the byte as given, but flag_set later reads only its lowest bit: 1 and 3 turn the names
// on, 0 and 2 leave them off.
void engine_set_skip_credentials(EngineHandle* h, uint8_t v) {
  if (h != nullptr) h->skip_credentials = v;
}
void engine_set_mode(EngineHandle* h, uint32_t v) {
  // ScanMode has the values 0 to 2. A larger number is ignored and the earlier mode stays, so the
  // cast never yields a value outside the enum.
  if (h != nullptr && v < 3) h->scan_mode = static_cast<ScanMode>(v);
}
void engine_set_same_volume(EngineHandle* h, uint8_t v) {
  if (h != nullptr) h->config.same_volume = v;
}
void engine_set_skip_app_libraries(EngineHandle* h, uint8_t v) {
  if (h != nullptr) h->config.skip_app_libraries = v;
}
void engine_set_use_sha256(EngineHandle* h, uint8_t v) {
  if (h != nullptr) h->config.use_sha256 = v;
}
void engine_disable_identity_tracking(EngineHandle* h) {
  if (h != nullptr) h->config.follow_links = 0;
}

// Answers 0 when the root was added and -1 otherwise. A null argument returns before the message
// is touched, so engine_last_message may then still show an older text.
int32_t engine_add_root(EngineHandle* h, const char* path) {
  if (h == nullptr || path == nullptr) return -1;
  return guarded<int32_t>(-1, &h->message, [&] {
    std::string root = dupe_path_slashes(path);
    // A relative root would be resolved against the process's working folder.
    if (path_root_len(root) == 0) {
      h->message.set(refusal_reason(Refusal::kNotAbsolute));
      return -1;
    }
    h->roots.push_back(std::move(root));
    return 0;
  });
}

int32_t engine_add_never_scan_path(EngineHandle* h, const char* path) {
  if (h == nullptr || path == nullptr) return -1;
  return guarded<int32_t>(-1, nullptr, [&] {
    std::string p = dupe_path_slashes(path);
    const std::size_t root = path_root_len(p);
    // Refuses a relative path, whose root length is 0, and a path that is nothing but its root,
    // since excluding that would exclude everything below it.
    if (root == 0 || root == p.size()) return -1;
    h->never_scan_paths.push_back(std::move(p));
    return 0;
  });
}

int32_t engine_add_never_scan_name(EngineHandle* h, const char* name) {
  if (h == nullptr || name == nullptr) return -1;
  const std::string_view n(name);
  // A name is one path component: "cache" is accepted, while "a/b" and the empty string are
  // refused.
  if (n.empty() || n.find('/') != std::string_view::npos) return -1;
  return guarded<int32_t>(-1, nullptr, [&] {
    // Stores an owned string, because n only views the caller's buffer, which may be gone after
    // the call.
    h->never_scan_names.emplace_back(n);
    return 0;
  });
}

// The answer is a string literal, so it lives as long as the program and the caller must not free
// it.
const char* engine_protected_names_json(void) {
  // The names of kCredentialStoreNames, in order, as one compact JSON array.
  return "[\".ssh\",\".gnupg\",\"Keychains\",\".password-store\",\".vault-token\",\".aws\","
         "\".azure\",\"gcloud\",\".kube\",\".docker\",\".terraform.d\",\".netrc\","
         "\".git-credentials\",\".npmrc\",\".pypirc\",\".pgpass\",\".my.cnf\",\".boto\","
         "\".s3cfg\",\".env\",\".envrc\",\".codex\",\".claude\",\".claude.json\",\".gemini\","
         "\".zsh_history\",\".bash_history\"]";
}

const char* engine_version(void) { return "0.1.0"; }

// The text belongs to the handle; copy it before the handle is freed or another call sets a new
// message.
const char* engine_last_message(const EngineHandle* h) {
  return h == nullptr ? nullptr : h->message.c_str();
}

void engine_cancel(EngineHandle* h) {
  // Relaxed order is enough because the flag stands alone: no other data is handed over with it.
  if (h != nullptr) h->progress_board.cancel.store(1, std::memory_order_relaxed);
}

void engine_progress(const EngineHandle* h, EngineProgress* out) {
  if (h != nullptr && out != nullptr) h->progress_board.read(out);
}

uint64_t engine_progress_path(const EngineHandle* h, char* buffer, uint64_t capacity,
                              uint8_t* truncated) {
  // Cleared before the null checks, so the caller reads a defined 0 even when nothing is copied.
  if (truncated != nullptr) *truncated = 0;
  if (h == nullptr || buffer == nullptr) return 0;
  // read_path reports into a local because truncated may be null.
  bool cut = false;
  const uint64_t n = h->progress_board.read_path(buffer, capacity, &cut);
  if (truncated != nullptr) *truncated = cut ? 1 : 0;
  return n;
}

}  // extern "C"
