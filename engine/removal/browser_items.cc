// The single-item removals and moves the file browser asks for: the protected test of one path,
// and the permanent removal, rename and move to the Trash of one item, each made relative to its
// parent folder opened without following links, with the entry's identity compared just before
// the act. The browser's own entries hold what they take from its place under one rule: the
// parent resolved to its real path once and opened there, the protected test on both paths, and
// no mount point taken along.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusals.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/volume.h"
#include "protection/protected.h"
#include "protection/removal_path.h"
#include "removal/batch.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;

// The answer of a failed step: the file layer's errno, or fallback when it has none.
int32_t errno_or(std::uint16_t fallback) {
  return pf::last_errno() != 0 ? pf::last_errno() : fallback;
}

// What one of the browser's entries answers: its kind and what the kind names.
struct Verdict {
  int32_t kind = ENGINE_BROWSER_DONE;
  int32_t error = 0;
  const char* reason = nullptr;
  bool target = false;

  bool done() const { return kind == ENGINE_BROWSER_DONE; }
};

Verdict system_error(int32_t e) { return {ENGINE_BROWSER_SYSTEM_ERROR, e, nullptr, false}; }
Verdict refused(int32_t kind, const char* why) { return {kind, 0, why, false}; }

// The verdict as the entry answers it: its kind, with the rest in *out when out is given.
int32_t answered(const Verdict& v, BrowserAnswer* out) {
  if (out != nullptr) *out = BrowserAnswer{v.error, v.reason, static_cast<uint8_t>(v.target)};
  return v.kind;
}

// Whether the entry, examined in its parent folder, is a mount point or a folder that holds one:
// its mount or device differs from its parent's, or the mount table lists a mount at or below
// its real path. A table that cannot be read proves nothing, so every folder then holds one.
bool is_or_holds_mount(int parent_fd, const pf::FileStat& entry, const std::string& real_path) {
  const pf::FileStat parent = pf::posix_fstat(parent_fd);
  if (!parent.ok || entry.dev != parent.dev ||
      (entry.mount != 0 && parent.mount != 0 && entry.mount != parent.mount)) {
    return true;
  }
  if (!entry.is_dir() && entry.mount != 0) return false;
  const auto mounts = pf::mount_points();
  return !mounts || pf::mount_at_or_below(*mounts, real_path);
}

std::uint16_t classify_any_folder(void* /*user*/, std::string_view path, std::size_t prefix_len,
                                  bool ask_build_output) {
  return classify_path_cached(nullptr, path, prefix_len, ask_build_output);
}

// The protected context of the file browser: the system's places, home and the user's own
// locations, each by its real path.
class BrowserContext {
 public:
  BrowserContext(const char* home, const char* const* user_paths, std::uint64_t count) {
    if (home != nullptr && home[0] != '\0') {
      home_real_ = pf::realpath_alloc(home);
      ctx_.home = protected_home_form(home_real_);
    }
    if (user_paths != nullptr) {
      users_.reserve(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        if (user_paths[i] != nullptr) users_.push_back(pf::realpath_alloc(user_paths[i]));
      }
    }
    ctx_.user_paths = users_;
    ctx_.folder_kind = classify_any_folder;
    ctx_.allow_temp_build_output = true;
  }
  explicit BrowserContext(const BrowserGuard* g)
      : BrowserContext(g != nullptr ? g->home : nullptr, g != nullptr ? g->user_paths : nullptr,
                       g != nullptr ? g->count : 0) {}
  BrowserContext(const BrowserContext&) = delete;
  BrowserContext& operator=(const BrowserContext&) = delete;

  const ProtectedContext& get() const { return ctx_; }

 private:
  ProtectedContext ctx_;
  std::string home_real_;
  std::vector<std::string> users_;
};

// An item's entry in its parent folder, opened without following links.
class ItemEntry {
 public:
  ItemEntry() = default;
  ItemEntry(const ItemEntry&) = delete;
  ItemEntry& operator=(const ItemEntry&) = delete;
  ~ItemEntry() {
    if (parent_fd_ >= 0) pf::posix_close(parent_fd_);
  }

  // Opens the parent of the clean path and looks the entry up (stat().ok is false when it is
  // missing). False, with the file layer's errno set, when the path is refused or the parent
  // cannot be opened.
  bool open(std::string_view path) {
    if (removal_path_refusal(path)) return refuse(pf::errnum::kEINVAL);
    path = without_trailing_slash(path);
    if (path.size() <= 1) return refuse(pf::errnum::kEINVAL);
    if (path.size() > pf::kMaxPathBytes) return refuse(pf::errnum::kENAMETOOLONG);
    const std::optional<pf::PathSplit> split = pf::split_path(path);
    if (!split || split->name.empty()) return refuse(pf::errnum::kEINVAL);
    path_.assign(path);
    name_.assign(split->name);
    parent_fd_ = pf::open_folder_no_links(split->folder);
    if (parent_fd_ < 0) return false;
    const pf::StatResult st = pf::posix_fstatat(parent_fd_, name_.c_str());
    if (st.code == err::kOk) {
      stat_ = st.stat;
    } else {
      stat_error_ = pf::last_errno() != 0 ? pf::last_errno() : pf::errnum::kENOENT;
    }
    return true;
  }

  // Opens the parent of the path at its real path, resolved once, without following a link (a
  // link put on the way since fails), and looks the entry up (stat().ok is false when it is
  // missing). Done, a system error, or ENGINE_BROWSER_UNCLEAN with the reason.
  Verdict reach(std::string_view path) {
    if (const auto refusal = removal_path_refusal(path)) {
      return refused(ENGINE_BROWSER_UNCLEAN, refusal->data());
    }
    path = without_trailing_slash(path);
    if (path.size() <= 1) return system_error(pf::errnum::kEINVAL);
    if (path.size() > pf::kMaxPathBytes) return system_error(pf::errnum::kENAMETOOLONG);
    const std::optional<pf::PathSplit> split = pf::split_path(path);
    if (!split || split->name.empty()) return system_error(pf::errnum::kEINVAL);
    path_.assign(path);
    name_.assign(split->name);
    pf::set_last_errno(0);
    const auto real = pf::realpath_any_length(split->folder);
    if (!real) return system_error(errno_or(pf::errnum::kENOENT));
    real_path_ = pf::join_path(*real, name_);
    parent_fd_ = pf::open_folder_no_links(*real);
    if (parent_fd_ < 0) return system_error(errno_or(pf::errnum::kENOENT));
    const pf::StatResult st = pf::posix_fstatat(parent_fd_, name_.c_str());
    if (st.code == err::kOk) {
      stat_ = st.stat;
    } else {
      stat_error_ = static_cast<std::uint16_t>(errno_or(pf::errnum::kENOENT));
    }
    return {};
  }

  // Holds the item for taking it from its place: reached as above, so the protected test and the
  // act both work on the one real folder; the item must not be protected (as written or by its
  // real path) nor be or hold a mount point. Done, a system error, or ENGINE_BROWSER_UNCLEAN /
  // ENGINE_BROWSER_REFUSED with the reason.
  Verdict hold(std::string_view path, const ProtectedContext& ctx) {
    if (without_trailing_slash(path) == "/") {
      return refused(ENGINE_BROWSER_REFUSED, refusal_reason(Refusal::kProtectedFolder).data());
    }
    if (Verdict v = reach(path); !v.done()) return v;
    if (!stat_.ok) return system_error(stat_error_);
    if (protected_as_written_or_real(ctx, path_, real_path_, stat_.is_dir())) {
      return refused(
          ENGINE_BROWSER_REFUSED,
          refusal_reason(stat_.is_dir() ? Refusal::kProtectedFolder : Refusal::kProtectedFile)
              .data());
    }
    if (is_or_holds_mount(parent_fd_, stat_, real_path_)) {
      return refused(ENGINE_BROWSER_REFUSED, refusal_reason(Refusal::kMount).data());
    }
    return {};
  }

  // Whether the entry still names the item it named when opened; the test hook runs first.
  bool still_same() const {
    before_removal(path_);
    if (!stat_.ok) return false;
    const pf::StatResult st = pf::posix_fstatat(parent_fd_, name_.c_str());
    return st.code == err::kOk && st.stat.dev == stat_.dev && st.stat.ino == stat_.ino;
  }

  int parent_fd() const { return parent_fd_; }
  const std::string& path() const { return path_; }
  // The real path of a held item (its parent's real path and its name).
  const std::string& real_path() const { return real_path_; }
  const std::string& name() const { return name_; }
  const pf::FileStat& stat() const { return stat_; }
  // Why the entry could not be examined (when stat().ok is false).
  std::uint16_t stat_error() const { return stat_error_; }

 private:
  static bool refuse(std::uint16_t e) {
    pf::set_last_errno(e);
    return false;
  }

  int parent_fd_ = -1;
  std::string path_;
  std::string real_path_;
  std::string name_;
  pf::FileStat stat_;
  std::uint16_t stat_error_ = 0;
};

}  // namespace
}  // namespace vorpane::engine

extern "C" {

int32_t engine_browser_protected(const char* path, uint8_t folder, const char* home,
                                 const char* const* user_paths, uint64_t count) {
  namespace ve = vorpane::engine;
  namespace pf = vorpane::platform;
  if (path == nullptr || ve::removal_path_refusal(path)) return -1;
  try {
    const ve::BrowserContext ctx(home, user_paths, count);
    const ve::TargetCheck check =
        ve::check_removal_target(ctx.get(), ve::without_trailing_slash(path), (folder & 1) != 0);
    // A path through a link is not removed at all: its parent cannot be opened without links.
    return check == ve::TargetCheck::kProtected ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 1;  // cannot tell: protected
  }
}

int32_t engine_open_folder_no_links(const char* path, int32_t* error) {
  namespace ve = vorpane::engine;
  namespace pf = vorpane::platform;
  auto failed = [error](int32_t e) {
    if (error != nullptr) *error = e;
    return -1;
  };
  if (path == nullptr || ve::removal_path_refusal(path)) return failed(pf::errnum::kEINVAL);
  try {
    const int fd = pf::open_folder_no_links(ve::without_trailing_slash(path));
    if (fd < 0) return failed(pf::last_errno());
    const int os = pf::os_descriptor_dup(fd);
    const std::uint16_t e = pf::last_errno();
    pf::posix_close(fd);
    return os < 0 ? failed(e) : os;
  } catch (const std::bad_alloc&) {
    return failed(pf::errnum::kENOMEM);
  }
}

int32_t engine_remove(const char* path) {
  if (path == nullptr) return -1;
  try {
    vorpane::engine::ItemEntry e;
    if (!e.open(path) || !e.stat().ok || e.stat().is_dir() || !e.still_same()) return -1;
    return vorpane::platform::posix_unlinkat(e.parent_fd(), e.name().c_str(), 0) == 0 ? 0 : -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t engine_rename(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) return -1;
  try {
    vorpane::engine::ItemEntry from, to;
    if (!from.open(old_path) || !from.stat().ok || !to.open(new_path) || !from.still_same()) {
      return -1;
    }
    return vorpane::platform::posix_renameat(from.parent_fd(), from.name().c_str(), to.parent_fd(),
                                             to.name().c_str()) == 0
               ? 0
               : -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t engine_trash_path(const char* path, TrashCallback callback, void* user_data, char* err,
                          uint64_t err_len, BrowserAnswer* answer) {
  namespace ve = vorpane::engine;
  namespace pf = vorpane::platform;
  if (path == nullptr || callback == nullptr) {
    return ve::answered(ve::system_error(pf::errnum::kEINVAL), answer);
  }
  try {
    ve::ItemEntry e;
    if (!e.open(path))
      return ve::answered(ve::system_error(ve::errno_or(pf::errnum::kEIO)), answer);
    if (!e.stat().ok) return ve::answered(ve::system_error(e.stat_error()), answer);
    // The Trash compares the entry with dev and ino itself, just before it moves it.
    ve::before_removal(e.path());
    TrashItem item{e.path().c_str(), pf::os_descriptor(e.parent_fd()),
                   e.name().c_str(), e.stat().dev,
                   e.stat().ino,     0};
    if (err != nullptr && err_len > 0) err[0] = '\0';
    const bool moved = callback(user_data, &item, 1, err, err_len) == 0;
    return ve::answered(moved ? ve::Verdict{} : ve::refused(ENGINE_BROWSER_TRASH_REFUSED, nullptr),
                        answer);
  } catch (const std::bad_alloc&) {
    return ve::answered(ve::system_error(pf::errnum::kENOMEM), answer);
  }
}

int32_t engine_browser_source(const char* path, const BrowserGuard* guard, BrowserSource* out,
                              BrowserAnswer* answer) {
  namespace ve = vorpane::engine;
  namespace pf = vorpane::platform;
  if (path == nullptr || out == nullptr) {
    return ve::answered(ve::system_error(pf::errnum::kEINVAL), answer);
  }
  try {
    const ve::BrowserContext ctx(guard);
    ve::ItemEntry e;
    if (const ve::Verdict held = e.hold(path, ctx.get()); !held.done()) {
      return ve::answered(held, answer);
    }
    const int fd = pf::os_descriptor_dup(e.parent_fd());
    if (fd < 0) return ve::answered(ve::system_error(ve::errno_or(pf::errnum::kEBADF)), answer);
    *out = BrowserSource{fd, e.stat().dev, e.stat().ino, static_cast<uint8_t>(e.stat().is_dir())};
    return ve::answered({}, answer);
  } catch (const std::bad_alloc&) {
    return ve::answered(ve::system_error(pf::errnum::kENOMEM), answer);
  }
}

int32_t engine_browser_delete(const char* path, const BrowserGuard* guard, uint8_t use_trash,
                              TrashCallback callback, void* user_data, char* err, uint64_t err_len,
                              BrowserAnswer* answer) {
  namespace ve = vorpane::engine;
  namespace pf = vorpane::platform;
  if (path == nullptr || (use_trash != 0 && callback == nullptr)) {
    return ve::answered(ve::system_error(pf::errnum::kEINVAL), answer);
  }
  try {
    const ve::BrowserContext ctx(guard);
    ve::ItemEntry e;
    if (const ve::Verdict held = e.hold(path, ctx.get()); !held.done()) {
      return ve::answered(held, answer);
    }
    if (use_trash != 0) {
      // The Trash compares the entry with dev and ino itself, just before it moves it. It gets
      // the real path: the Trash of the item's own volume, and the place it is restored to.
      ve::before_removal(e.path());
      TrashItem item{e.real_path().c_str(), pf::os_descriptor(e.parent_fd()),
                     e.name().c_str(),      e.stat().dev,
                     e.stat().ino,          0};
      if (err != nullptr && err_len > 0) err[0] = '\0';
      const bool moved = callback(user_data, &item, 1, err, err_len) == 0;
      return ve::answered(
          moved ? ve::Verdict{} : ve::refused(ENGINE_BROWSER_TRASH_REFUSED, nullptr), answer);
    }
    if (e.stat().is_dir()) return ve::answered(ve::system_error(pf::errnum::kEISDIR), answer);
    if (!e.still_same()) return ve::answered(ve::system_error(pf::errnum::kENOENT), answer);
    if (pf::posix_unlinkat(e.parent_fd(), e.name().c_str(), 0) != 0) {
      return ve::answered(ve::system_error(ve::errno_or(pf::errnum::kEIO)), answer);
    }
    return ve::answered({}, answer);
  } catch (const std::bad_alloc&) {
    return ve::answered(ve::system_error(pf::errnum::kENOMEM), answer);
  }
}

int32_t engine_browser_move(const char* from, const char* to, const BrowserGuard* guard,
                            BrowserAnswer* answer) {
  namespace ve = vorpane::engine;
  namespace pf = vorpane::platform;
  if (from == nullptr || to == nullptr) {
    return ve::answered(ve::system_error(pf::errnum::kEINVAL), answer);
  }
  try {
    const ve::BrowserContext ctx(guard);
    ve::ItemEntry source, target;
    if (const ve::Verdict held = source.hold(from, ctx.get()); !held.done()) {
      return ve::answered(held, answer);
    }
    // What is at `to` is replaced: its folder is reached like the source's, and it must not be
    // protected either (the shell tested it just before; this holds for the folder opened now).
    ve::Verdict reached = target.reach(to);
    if (reached.done()) {
      const bool folder = target.stat().ok ? target.stat().is_dir() : source.stat().is_dir();
      if (ve::protected_as_written_or_real(ctx.get(), target.path(), target.real_path(), folder)) {
        reached = ve::refused(
            ENGINE_BROWSER_REFUSED,
            ve::refusal_reason(folder ? ve::Refusal::kProtectedFolder : ve::Refusal::kProtectedFile)
                .data());
      }
    }
    if (!reached.done()) {
      reached.target = true;
      return ve::answered(reached, answer);
    }
    if (!source.still_same()) return ve::answered(ve::system_error(pf::errnum::kENOENT), answer);
    if (pf::posix_renameat(source.parent_fd(), source.name().c_str(), target.parent_fd(),
                           target.name().c_str()) != 0) {
      return ve::answered(ve::system_error(ve::errno_or(pf::errnum::kEIO)), answer);
    }
    return ve::answered({}, answer);
  } catch (const std::bad_alloc&) {
    return ve::answered(ve::system_error(pf::errnum::kENOMEM), answer);
  }
}

}  // extern "C"
