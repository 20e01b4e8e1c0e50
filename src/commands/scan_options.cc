// Scan options and the engine set-up they drive.
#include "commands/scan_options.h"

#include <utility>

#include "commands/common.h"
#include "lib/query_bridge.h"

namespace vorpane::shell {

bool read_members(engine::RecordReader& r, ScanOptions& o) {
  using engine::field;
  using engine::Need;
  // The order of the entries is also the order of the values when the options come as an array:
  // five values fill `paths` to `threads`, and a sixth sets `analyze_dirs`. The entries without
  // `Need::kAlways` may be left out and then keep the defaults of ScanOptions, so they have to
  // stay behind the required ones.
  const engine::RecordField fields[] = {
      field("paths", o.paths, Need::kAlways),
      field("min_size", o.min_size, Need::kAlways),
      field("max_size", o.max_size, Need::kAlways),
      field("include_hidden", o.include_hidden, Need::kAlways),
      field("threads", o.threads, Need::kAlways),
      field("analyze_dirs", o.analyze_dirs),
      field("use_default_excludes", o.use_default_excludes),
      field("skip_credentials", o.skip_credentials),
      field("excludes", o.excludes),
      field("exclude_paths", o.exclude_paths),
  };
  return engine::read_record(r, "ScanOptions", fields);
}

ScanOptions read_scan_options(const Json& v) { return read_shell_record<ScanOptions>(v); }

ScanOptions scan_options_argument(const Args& args) {
  return read_argument(args, "options", read_scan_options);
}

// Stops at the first refused entry. The entries before it stay on the handle, so after a failure
// the handle is only partly set up and should be dropped, as finish_set_up does.
Result<Done, Failure> apply_never_scan(EngineHandle* handle, const ScanOptions& options) {
  for (const std::string& name : options.excludes) {
    // The engine takes a C string, which ends at the first NUL: without this check "a\0b" would
    // arrive as "a" and exclude another name than the one sent.
    if (auto nul = refuse_nul(name); !nul.ok()) return nul;
    if (engine_add_never_scan_name(handle, name.c_str()) != 0) {
      return Failure{"Could not use the Never Scan name \"" + name +
                     "\": use a single file or folder name, not a path."};
    }
  }
  for (const std::string& path : options.exclude_paths) {
    if (auto nul = refuse_nul(path); !nul.ok()) return nul;
    if (engine_add_never_scan_path(handle, path.c_str()) != 0) {
      return Failure{"Could not use the Never Scan path \"" + path + "\": use an absolute path."};
    }
  }
  return Done{};
}

Result<Done, Failure> add_scan_root(EngineHandle* handle, const std::string& path) {
  if (auto nul = refuse_nul(path); !nul.ok()) return nul;
  if (engine_add_root(handle, path.c_str()) != 0) {
    // The engine decides whether the root is taken; this test only picks the message. "docs" gets
    // the hint about absolute paths, while a refused "/docs" does not. The empty check comes first
    // because front() needs a non-empty string.
    if (path.empty() || path.front() != '/') {
      return Failure{"Could not add " + path + " to the scan: use an absolute path."};
    }
    return Failure{"Could not add " + path + " to the scan."};
  }
  return Done{};
}

namespace {

// The set-up's last steps on a handle whose own options are set: the Never Scan names and
// paths, then the roots.
Result<OwnedEngineHandle, Failure> finish_set_up(OwnedEngineHandle handle,
                                                 const ScanOptions& options) {
  // The handle is owned here, so each early return frees it along with whatever was already set.
  // An empty `paths` adds no root and is not refused.
  if (auto applied = apply_never_scan(handle.get(), options); !applied.ok()) {
    return applied.error();
  }
  for (const std::string& root : options.paths) {
    if (auto added = add_scan_root(handle.get(), root); !added.ok()) return added.error();
  }
  return handle;
}

}  // namespace

Result<OwnedEngineHandle, Failure> configure_space_scanner(const ScanOptions& options) {
  OwnedEngineHandle handle(engine_handle_new());
  if (!handle) return Failure{"Could not start the scanner."};
  EngineHandle* h = handle.get();
  engine_set_mode(h, ENGINE_MODE_SPACE);
  engine_set_include_hidden(h, options.include_hidden ? 1 : 0);
  if (options.threads != 0) engine_set_threads(h, options.threads);
  engine_set_skip_credentials(h, options.skip_credentials ? 1 : 0);
  // From here on `h` must not be used: ownership has moved, and a refusal frees the handle.
  return finish_set_up(std::move(handle), options);
}

Result<OwnedEngineHandle, Failure> configure_scanner(const ScanOptions& options) {
  OwnedEngineHandle handle(engine_handle_new());
  if (!handle) return Failure{"Could not start the scanner."};
  EngineHandle* h = handle.get();
  engine_set_mode(h, ENGINE_MODE_DUPLICATES);
  engine_set_min_size(h, options.min_size);
  // Zero means no upper limit, so it is not passed on as a limit of 0 bytes; `min_size` needs no
  // such test, as 0 excludes nothing.
  if (options.max_size != 0) engine_set_max_size(h, options.max_size);
  engine_set_include_hidden(h, options.include_hidden ? 1 : 0);
  if (options.threads != 0) engine_set_threads(h, options.threads);
  engine_set_analyze_dirs(h, options.analyze_dirs ? 1 : 0);
  engine_set_use_default_excludes(h, options.use_default_excludes ? 1 : 0);
  engine_set_skip_credentials(h, options.skip_credentials ? 1 : 0);
  return finish_set_up(std::move(handle), options);
}

}  // namespace vorpane::shell
