// The single-item removals and moves the file browser asks for: the protected test of one path,
// and the permanent removal, rename and move to the Trash of one item, each made relative to its
// parent folder opened without following links, with the entry's identity compared just before
// the act.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "platform/file_layer.h"
#include "protection/protected.h"
#include "protection/removal_path.h"
#include "removal/batch.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;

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
    if (path.size() >= kPathBufSize) return refuse(pf::errnum::kENAMETOOLONG);
    const std::size_t slash = path.rfind('/');
    path_.assign(path);
    name_.assign(path.substr(slash + 1));
    parent_fd_ =
        pf::open_folder_no_links(slash == 0 ? std::string_view("/") : path.substr(0, slash));
    if (parent_fd_ < 0) return false;
    const pf::StatResult st = pf::posix_fstatat(parent_fd_, name_.c_str());
    if (st.code == err::kOk) {
      stat_ = st.stat;
    } else {
      stat_error_ = pf::last_errno() != 0 ? pf::last_errno() : pf::errnum::kENOENT;
    }
    return true;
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
  std::string name_;
  pf::FileStat stat_;
  std::uint16_t stat_error_ = 0;
};

std::uint16_t classify_any_folder(void* /*user*/, std::string_view path, std::size_t prefix_len,
                                  bool ask_build_output) {
  return classify_path_cached(nullptr, path, prefix_len, ask_build_output);
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

int32_t engine_browser_protected(const char* path, uint8_t folder, const char* home,
                                 const char* const* user_paths, uint64_t count) {
  namespace ve = vorpane::engine;
  namespace pf = vorpane::platform;
  if (path == nullptr || ve::removal_path_refusal(path)) return -1;
  try {
    ve::ProtectedContext ctx;
    std::string home_real;
    if (home != nullptr && home[0] != '\0') {
      home_real = pf::realpath_alloc(home);
      ctx.home = ve::protected_home_form(home_real);
    }
    std::vector<std::string> users;
    if (user_paths != nullptr) {
      users.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        if (user_paths[i] != nullptr) users.push_back(pf::realpath_alloc(user_paths[i]));
      }
    }
    ctx.user_paths = users;
    ctx.folder_kind = ve::classify_any_folder;
    ctx.allow_temp_build_output = true;
    const ve::TargetCheck check =
        ve::check_removal_target(ctx, ve::without_trailing_slash(path), (folder & 1) != 0);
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
                          uint64_t err_len) {
  namespace pf = vorpane::platform;
  if (path == nullptr || callback == nullptr) return pf::errnum::kEINVAL;
  try {
    vorpane::engine::ItemEntry e;
    if (!e.open(path)) return pf::last_errno() != 0 ? pf::last_errno() : pf::errnum::kEIO;
    if (!e.stat().ok) return e.stat_error();
    // The Trash compares the entry with dev and ino itself, just before it moves it.
    vorpane::engine::before_removal(e.path());
    TrashItem item{e.path().c_str(), pf::os_descriptor(e.parent_fd()),
                   e.name().c_str(), e.stat().dev,
                   e.stat().ino,     0};
    if (err != nullptr && err_len > 0) err[0] = '\0';
    return callback(user_data, &item, 1, err, err_len) == 0 ? 0 : -1;
  } catch (const std::bad_alloc&) {
    return pf::errnum::kENOMEM;
  }
}

}  // extern "C"
