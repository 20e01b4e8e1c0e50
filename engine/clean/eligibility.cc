// The eligibility re-check and the in-use test of build folders.
#include "clean/eligibility.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/home_dir.h"
#include "base/refusals.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "protection/protected.h"
#include "removal/batch.h"

namespace vorpane::engine {

namespace fl = vorpane::platform;

namespace {

constexpr std::string_view kOutOfMemory = "out of memory";

constexpr std::string_view kFolderHeld = "another program, with a folder in it open";
constexpr std::string_view kUnknownProgram = "unknown";

constexpr std::uint32_t kOpenFolder = fl::kORdOnly | fl::kODirectory | fl::kONoFollow;

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The later of the entry's modification and status-change times, in whole seconds (rounded down,
// as the modification time is).
std::int64_t changed_at(const fl::FileStat& st) {
  constexpr std::int64_t kNsPerSecond = 1000000000;
  std::int64_t change = st.change_ns / kNsPerSecond;
  if (st.change_ns % kNsPerSecond < 0) --change;
  return std::max(st.mtime, change);
}

// Whether two stats were taken through different mounts; unknown mounts (0) never differ.
bool other_mount(const fl::FileStat& a, const fl::FileStat& b) {
  return a.mount != 0 && b.mount != 0 && a.mount != b.mount;
}

// The open folders of a depth-first walk; every stream still open is closed with the stack.
class FolderStack {
 public:
  explicit FolderStack(std::pmr::memory_resource* memory) : streams_(memory) {}
  ~FolderStack() {
    for (fl::DirStream* s : streams_) fl::posix_closedir(s);
  }
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;

  // Takes the stream over; false, with the stream closed, when the stack cannot grow.
  [[nodiscard]] bool push(fl::DirStream* stream) {
    try {
      streams_.push_back(stream);
      return true;
    } catch (const std::bad_alloc&) {
      fl::posix_closedir(stream);
      return false;
    }
  }
  bool empty() const { return streams_.empty(); }
  fl::DirStream* top() const { return streams_.back(); }
  void pop() {
    fl::posix_closedir(streams_.back());
    streams_.pop_back();
  }

 private:
  std::pmr::vector<fl::DirStream*> streams_;
};

// The next entry's name of a listing other than "." and "..", nullptr at the end; failed is set
// when the listing broke off (entries may be left unread).
const char* next_entry(fl::DirStream* stream, bool& failed) {
  for (;;) {
    fl::set_last_errno(0);
    const char* name = fl::posix_readdir(stream);
    if (name == nullptr) {
      failed = fl::last_errno() != 0;
      return nullptr;
    }
    if (!is_dot_or_dot_dot(name)) return name;
  }
}

// Opens a listing of the folder `name` inside the listed folder, not through a link, and checks
// that it is the folder the entry's stat described; nullptr on any failure. The listing is kept
// outside the descriptor table, so checks of several folders at once never wait on each other.
fl::DirStream* open_child(fl::DirStream* parent, const char* name, const fl::FileStat& expect) {
  fl::DirStream* stream = fl::dirstream_open_child(parent, name);
  if (stream == nullptr) return nullptr;
  const fl::FileStat& got = fl::dirstream_folder_stat(stream);
  if (got.dev != expect.dev || got.ino != expect.ino || other_mount(got, expect)) {
    // Replaced between the look and the open.
    fl::posix_closedir(stream);
    return nullptr;
  }
  return stream;
}

struct TreeAge {
  std::string_view refusal;  // empty: every entry was read
  std::optional<std::int64_t> newest;
};

// The walk of clean_check_eligible.
TreeAge walk_tree_age(std::pmr::memory_resource* scratch, const BuildDir& dir) {
  const int fd = fl::posix_open(dir.path, kOpenFolder);
  if (fd < 0) {
    return {fl::last_errno() == fl::errnum::kENOMEM ? kOutOfMemory
                                                    : refusal_reason(Refusal::kNotOpenable),
            {}};
  }
  const fl::FileStat top = fl::posix_fstat(fd);
  if (!top.ok) {
    fl::posix_close(fd);
    return {refusal_reason(Refusal::kCannotBeRead), {}};
  }
  if (top.dev != dir.device || top.ino != dir.inode) {
    fl::posix_close(fd);
    return {refusal_reason(Refusal::kReplaced), {}};
  }
  std::int64_t newest = changed_at(top);
  fl::DirStream* stream = fl::posix_fdopendir(fd);
  if (stream == nullptr) {
    fl::posix_close(fd);
    return {refusal_reason(Refusal::kCannotBeRead), {}};
  }
  FolderStack stack(scratch);
  if (!stack.push(stream)) return {kOutOfMemory, {}};
  while (!stack.empty()) {
    bool failed = false;
    const char* name = next_entry(stack.top(), failed);
    if (failed) return {refusal_reason(Refusal::kPartsUnread), newest};
    if (name == nullptr) {
      stack.pop();
      continue;
    }
    const fl::StatResult entry = fl::dirstream_stat(stack.top(), name);
    if (entry.code != err::kOk) return {refusal_reason(Refusal::kPartsUnread), newest};
    newest = std::max(newest, changed_at(entry.stat));
    if (!entry.stat.is_dir()) continue;  // a link counts with its own times only
    if (entry.stat.dev != top.dev || other_mount(entry.stat, top)) {
      return {refusal_reason(Refusal::kHoldsMountPoint), newest};
    }
    fl::DirStream* child = open_child(stack.top(), name, entry.stat);
    if (child == nullptr) return {refusal_reason(Refusal::kPartsUnread), newest};
    if (!stack.push(child)) return {kOutOfMemory, {}};
  }
  return {{}, newest};
}

bool has_version_control_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    for (const std::string_view store : kVersionControlStores) {
      if (part == store) return true;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// now - then, held at the ends of the range instead of overflowing.
std::int64_t age_of(std::int64_t now, std::int64_t then) {
  std::int64_t age;
  if (__builtin_sub_overflow(now, then, &age)) {
    return then < 0 ? INT64_MAX : INT64_MIN;
  }
  return age;
}

// The checks after the walk, in their order; the first that applies is the refusal.
std::string_view first_refusal(const CleanConfig& config, std::int64_t now, const BuildDir& dir,
                               const TreeAge& walk) {
  if (!path_is_canonical(dir.path)) return refusal_reason(Refusal::kLinkOrThroughOne);
  if (config.is_protected == nullptr ||
      config.is_protected(config.is_protected_context, dir.path)) {
    return refusal_reason(Refusal::kProtectedFolder);
  }
  if (has_version_control_component(dir.path)) return refusal_reason(Refusal::kInVersionControl);
  if (dir.complete != 1) return refusal_reason(Refusal::kPartsUnread);
  if (!walk.refusal.empty()) return walk.refusal;
  if (!walk.newest) return refusal_reason(Refusal::kAgeUnknown);
  if (age_of(now, *walk.newest) < config.older_s) return refusal_reason(Refusal::kTooRecent);
  return {};
}

// ---- In-use test ---------------------------------------------------------------------------

struct Identity {
  std::uint64_t dev;
  std::uint64_t ino;
  bool folder;
};

bool identity_less(const Identity& a, const Identity& b) {
  return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
}

// Every folder and regular file of the tree, breadth first, without following links. Each folder
// is opened by its path, not through a link at its last component, and must be the folder its
// parent's listing described. kCannotOpenDirectory when a folder cannot be opened or listed, or
// an entry cannot be examined; kOutOfMemory when the list cannot grow.
[[nodiscard]] ErrorCode list_tree(std::pmr::memory_resource* memory, std::string_view path,
                                  std::pmr::vector<Identity>& out) {
  try {
    std::pmr::vector<std::pmr::string> folders(memory);
    std::pmr::vector<fl::FileStat> expected(memory);  // what each folder's parent saw
    folders.emplace_back(fl::trim_trailing_slashes(path));
    expected.emplace_back();
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const int fd = fl::posix_open(folders[i], kOpenFolder);
      if (fd < 0) return err::kCannotOpenDirectory;
      fl::DirStream* stream = fl::posix_fdopendir(fd);
      if (stream == nullptr) {
        fl::posix_close(fd);
        return err::kCannotOpenDirectory;
      }
      struct Closer {
        fl::DirStream* s;
        ~Closer() { fl::posix_closedir(s); }
      } closer{stream};
      const fl::FileStat& self = fl::dirstream_folder_stat(stream);
      if (i == 0) {
        out.push_back({self.dev, self.ino, true});
      } else if (self.dev != expected[i].dev || self.ino != expected[i].ino) {
        return err::kCannotOpenDirectory;  // replaced, or reached through a link swapped in
                                           // meanwhile
      }
      bool failed = false;
      while (const char* name = next_entry(stream, failed)) {
        const fl::StatResult entry = fl::dirstream_stat(stream, name);
        if (entry.code != err::kOk) return err::kCannotOpenDirectory;
        if (entry.stat.is_dir()) {
          out.push_back({entry.stat.dev, entry.stat.ino, true});
          // folders[i] is re-read after the push, which may move it.
          std::pmr::string child(memory);
          const std::string_view parent = folders[i];
          child.reserve(parent.size() + 1 + std::strlen(name));
          child.append(parent);
          fl::append_path_component(child, name);
          folders.push_back(std::move(child));
          expected.push_back(entry.stat);
        } else if (entry.stat.is_file()) {
          out.push_back({entry.stat.dev, entry.stat.ino, false});
        }
      }
      if (failed) return err::kCannotOpenDirectory;
    }
    return err::kOk;
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
}

// The scan's state: the tree's identities, and the first match of each kind; the processes that
// that could not be read.
struct HoldMatch {
  const std::pmr::vector<Identity>* tree = nullptr;
  bool folder_held = false;
  std::uint32_t file_pid = 0;  // 0: no file of the tree is held
  std::string file_holder;
  std::vector<OtherUserProcess>* others = nullptr;
  bool out_of_memory = false;
};

void visit_unread(void* user, const fl::UnreadProcess& process) {
  auto& m = *static_cast<HoldMatch*>(user);
  try {
    m.others->push_back({process.pid, process.uids[1]});
  } catch (const std::bad_alloc&) {
    m.out_of_memory = true;
  }
}

bool visit_hold(void* user, const fl::ProcessHold& hold) {
  auto& m = *static_cast<HoldMatch*>(user);
  const Identity key{hold.dev, hold.ino, false};
  const auto it = std::lower_bound(m.tree->begin(), m.tree->end(), key, identity_less);
  if (it == m.tree->end() || it->dev != hold.dev || it->ino != hold.ino) return false;
  if (it->folder) {
    m.folder_held = true;
    return true;  // a folder match is the answer, whatever else is held
  }
  if (m.file_pid == 0) {
    m.file_pid = hold.pid;
    try {
      m.file_holder = fl::process_name(hold.pid);
      if (m.file_holder.empty()) m.file_holder = kUnknownProgram;
    } catch (const std::bad_alloc&) {
      m.out_of_memory = true;
      return true;
    }
  }
  return false;  // a folder match further on would still win
}

void answer_cannot_tell(InUseAnswer& answer) {
  answer.holder.clear();
  answer.process_id = 0;
  answer.outcome = kCannotTell;
}

}  // namespace

void clean_check_eligible(CleanCheck& check, std::pmr::memory_resource* scratch,
                          const CleanConfig& config, std::int64_t now, const BuildDir& dir) {
  try {
    std::pmr::monotonic_buffer_resource arena(scratch);
    const TreeAge walk = walk_tree_age(&arena, dir);
    check.newest_change = walk.newest;
    const std::string_view refusal = first_refusal(config, now, dir, walk);
    if (refusal.empty()) {
      clean_check_allow(check);
    } else {
      clean_check_refuse(check, refusal);
    }
  } catch (const std::bad_alloc&) {
    clean_check_refuse(check, kOutOfMemory);
  }
}

void clean_in_use_programs(InUseAnswer& answer, std::pmr::memory_resource* memory,
                           std::string_view path) {
  try {
    answer.others_unread.clear();
    std::pmr::vector<Identity> tree(memory);
    if (list_tree(memory, path, tree) != err::kOk) return answer_cannot_tell(answer);
    std::sort(tree.begin(), tree.end(), identity_less);
    HoldMatch match;
    match.tree = &tree;
    match.others = &answer.others_unread;
    const fl::HoldScan scan = fl::scan_process_holds(visit_hold, &match, visit_unread);
    if (scan == fl::HoldScan::kUnreadable || match.out_of_memory) {
      answer.others_unread.clear();
      return answer_cannot_tell(answer);
    }
    if (match.folder_held) {
      answer.holder.assign(kFolderHeld);
      answer.process_id = 0;
      answer.outcome = kInUse;
    } else if (match.file_pid != 0) {
      answer.holder = std::move(match.file_holder);
      answer.process_id = match.file_pid;
      answer.outcome = kInUse;
    } else {
      answer.holder.clear();
      answer.process_id = 0;
      answer.outcome = kNotInUse;
    }
  } catch (const std::bad_alloc&) {
    answer_cannot_tell(answer);
  }
}

std::string clean_in_use_note(std::span<const OtherUserProcess> others) {
  if (others.empty()) return {};
  std::vector<OtherUserProcess> by_pid(others.begin(), others.end());
  const auto pid_less = [](const OtherUserProcess& a, const OtherUserProcess& b) {
    return a.pid < b.pid;
  };
  const auto same_pid = [](const OtherUserProcess& a, const OtherUserProcess& b) {
    return a.pid == b.pid;
  };
  std::sort(by_pid.begin(), by_pid.end(), pid_less);
  by_pid.erase(std::unique(by_pid.begin(), by_pid.end(), same_pid), by_pid.end());
  std::vector<std::uint32_t> uids;
  for (const OtherUserProcess& p : by_pid) uids.push_back(p.uid);
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string users;
  for (const std::uint32_t uid : uids) {
    if (!users.empty()) users += ", ";
    const std::string name = fl::user_name(uid);
    users += name.empty() ? "user " + std::to_string(uid) : name;
  }
  const bool one = by_pid.size() == 1;
  return std::to_string(by_pid.size()) + (one ? " process (of " : " processes (of ") + users +
         ") could not be examined, so the in-use check cannot tell whether " +
         (one ? "it uses" : "they use") + " these folders";
}

bool clean_is_protected(void* /*context*/, std::string_view path) {
  try {
    std::string home;
    ProtectedContext ctx;
    if (const char* h = home_dir()) {
      home = fl::realpath_alloc(h);
      ctx.home = protected_home_form(home);
    }
    ctx.folder_kind = clean_path_kind;
    ctx.allow_temp_build_output = true;
    return classify_protected_folder(ctx, path);
  } catch (const std::bad_alloc&) {
    return true;  // cannot tell: protected
  }
}

std::uint16_t clean_path_kind(void* /*context*/, std::string_view path, std::size_t prefix_len,
                              bool ask_build_output) {
  return classify_path_cached(nullptr, path, prefix_len, ask_build_output);
}

}  // namespace vorpane::engine
