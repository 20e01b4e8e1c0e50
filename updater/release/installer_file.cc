// The installer folder and the files written in it, relative to a descriptor of the folder.
#include "updater/release/installer_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "engine/platform/os_error.h"
#include "engine/platform/path_text.h"

namespace vorpane::updater {

namespace {

// Creates an installer file under an unused name in a private folder and owns it until it is
// deleted or kept. create() opens the folder, tries names until an exclusive open succeeds and
// records the file's device and inode in g_held, which the whole process shares under a mutex.
// append() then grows the file, bytes() maps it on demand, and close_for_writing() swaps the
// writable descriptor for a read-only one, which must happen before a program is started from the
// file. Files are opened and deleted by name relative to dir_, not by their full path.
constexpr int kMaxNames = 65'536;
constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

uint64_t system_seed() {
  uint64_t seed = 0;
  // If getrandom fails or delivers fewer than 8 bytes, the whole seed is replaced, so a partly
  // filled one is not used.
  if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    seed = std::random_device{}();
  }
  return seed;
}

// The prefix, 6 letters or digits drawn from the generator, the extension.
std::string random_name(std::mt19937_64& random, std::string_view prefix,
                        std::string_view extension) {
  // Both bounds are inclusive, hence size() - 1: 62 characters give indexes 0 to 61, and six draws
  // give 62^6, about 56.8 billion, names.
  std::uniform_int_distribution<size_t> pick(0, kNameCharacters.size() - 1);
  std::string name(prefix);
  for (int i = 0; i < 6; ++i) name += kNameCharacters[pick(random)];
  return name + std::string(extension);
}

UpdaterError io_failure(int error) { return UpdaterError::Io{platform::os_error_text(error)}; }

}  // namespace

// "Zoë App" gives "mw_update_Zo__App_": one "_" for the two bytes of "ë", one for the space. A "/"
// is replaced too, so the id cannot lead out of the folder. Different ids can share a prefix: "a
// b" and "a_b" both end in "a_b_".
std::string installer_file_prefix(std::string_view app_id) {
  std::string out = "mw_update_";
  for (size_t i = 0; i < app_id.size(); ++i) {
    const char c = app_id[i];
    if (ascii_alnum(c) || c == '-' || c == '.') {
      out += c;
      continue;
    }
    out += '_';
    // A character of several bytes gives one "_": skip its continuation bytes.
    while (i + 1 < app_id.size() && (static_cast<unsigned char>(app_id[i + 1]) & 0xC0) == 0x80 &&
           static_cast<unsigned char>(c) >= 0xC0) {
      ++i;
    }
  }
  return out + "_";
}

std::string installer_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An empty or relative value is passed over, here and for HOME and TMPDIR, so the folder does
  // not depend on the working directory.
  if (cache != nullptr && cache[0] == '/') return platform::join_path(cache, "mw-updater");
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return platform::join_path(home, ".cache/mw-updater");
  const char* tmp = std::getenv("TMPDIR");
  // The temporary folder may be shared between users, so the user id in the name gives each their
  // own folder.
  const std::string_view base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  return platform::join_path(platform::trim_trailing_slashes(base),
                             "mw-updater-" + std::to_string(::geteuid()));
}

namespace {

std::mutex g_held_mutex;
std::set<std::pair<dev_t, ino_t>> g_held;  // guarded by g_held_mutex

}  // namespace

bool installer_file_held(dev_t device, ino_t inode) {
  const std::lock_guard lock(g_held_mutex);
  return g_held.contains({device, inode});
}

Result<int, FolderFailure> open_installer_folder(const std::string& path, bool create) {
  if (create) {
    // The cache folder above it may not exist yet on a new account.
    if (const auto parent = platform::parent_folder(path)) {
      std::error_code ignored;
      // A failure here is not lost: without the parent, the mkdir below fails and reports the
      // reason.
      std::filesystem::create_directories(std::string(*parent), ignored);
    }
  }
  // EEXIST may also mean a link or a plain file; the open below refuses those.
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return FolderFailure{"the installer folder " + path +
                         " cannot be made: " + platform::os_error_text(errno)};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT)
      return FolderFailure{"the installer folder " + path + " does not exist", true};
    if (err == ELOOP || err == ENOTDIR) {
      return FolderFailure{"the installer folder " + path + " is a link or not a folder"};
    }
    return FolderFailure{"the installer folder " + path +
                         " cannot be opened: " + platform::os_error_text(err)};
  }
  struct stat st {};
  // The owner is read from the open descriptor, so the folder checked is the very one handed to
  // the caller, even if the path is changed meanwhile.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return FolderFailure{"the installer folder " + path + " belongs to another user"};
  }
  return fd;
}

Result<InstallerFile, UpdaterError> InstallerFile::create(const std::string& folder,
                                                          std::string_view app_id,
                                                          std::string_view extension,
                                                          const InstallerNames& names) {
  auto opened = open_installer_folder(folder, true);
  if (!opened) return UpdaterError(UpdaterError::TempDirNotCreated{});
  InstallerFile file;
  file.dir_ = opened.value();
  const std::string prefix = installer_file_prefix(app_id);
  std::mt19937_64 random(system_seed());
  // Only a name already taken leads to another try; any other error, such as a full disk, would
  // meet the next name as well and ends the loop.
  for (int attempt = 0; attempt < kMaxNames && file.fd_ < 0; ++attempt) {
    // Three collisions in a row suggest that the sequence repeats one used before, so the
    // generator starts again from a new seed.
    if (attempt == 3) random.seed(system_seed());
    file.name_ = names ? names(attempt, prefix, extension) : random_name(random, prefix, extension);
    file.fd_ = ::openat(file.dir_, file.name_.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd_ < 0 && errno != EEXIST) break;
  }
  if (file.fd_ < 0) {
    file.name_.clear();  // the last name tried is another file's: nothing here to remove
    return UpdaterError(UpdaterError::TempDirNotCreated{});
  }
  file.path_ = platform::join_path(folder, file.name_);
  struct stat st {};
  if (::fstat(file.fd_, &st) == 0) {
    file.device_ = st.st_dev;
    file.inode_ = st.st_ino;
    const std::lock_guard lock(g_held_mutex);
    g_held.insert({file.device_, file.inode_});
  }
  return file;
}

InstallerFile::InstallerFile(InstallerFile&& other) noexcept { *this = std::move(other); }

// Releases the file held so far, then takes over the other's. The source is left with dir_ and fd_
// at -1, so its destructor neither deletes the file nor drops its entry in g_held.
InstallerFile& InstallerFile::operator=(InstallerFile&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::exchange(other.dir_, -1);
    fd_ = std::exchange(other.fd_, -1);
    device_ = std::exchange(other.device_, 0);
    inode_ = std::exchange(other.inode_, 0);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    size_ = std::exchange(other.size_, 0);
    kept_ = std::exchange(other.kept_, false);
    map_ = std::exchange(other.map_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

InstallerFile::~InstallerFile() { release(); }

void InstallerFile::release() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
  map_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) {
    // Must come before dir_ is closed, since the name is relative to it. The name is empty after a
    // failed create() or after remove_now(), and then nothing is deleted.
    if (!kept_ && !name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    ::close(dir_);
    const std::lock_guard lock(g_held_mutex);
    g_held.erase({device_, inode_});
  }
  fd_ = dir_ = -1;
}

// Clearing the name stops release() from unlinking again, which could hit a newer file of the same
// name. The descriptor stays open, so the content can still be read. A kept file stays on disk.
void InstallerFile::remove_now() {
  if (dir_ >= 0 && !kept_ && !name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  name_.clear();
}

Result<Done, UpdaterError> InstallerFile::append(std::string_view bytes) {
  // An earlier mapping covers only the old length; without it, the next bytes() maps the file at
  // its new size.
  if (map_ != nullptr) {
    ::munmap(map_, mapped_);
    map_ = nullptr;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    // write may take only part: if 60 of 100 bytes go out, size_ grows by 60 and the other 40 are
    // tried next. After a failure size_ still counts what was written.
    bytes.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  return Done{};
}

Result<Done, UpdaterError> InstallerFile::flush() {
  if (::fsync(fd_) != 0) return io_failure(errno);
  return Done{};
}

Result<Done, UpdaterError> InstallerFile::make_executable() {
  if (::fchmod(fd_, 0700) != 0) return io_failure(errno);
  return Done{};
}

void InstallerFile::close_for_writing() {
  // A mapping made through the writable descriptor keeps the file open for writing as long as it
  // lives, and the system refuses to start a program from it ("Text file busy"): the mapping goes
  // with that descriptor, and the content is read on through a read-only one of the same file.
  if (map_ != nullptr) ::munmap(map_, mapped_);
  map_ = nullptr;
  mapped_ = 0;
  if (fd_ < 0) return;
  int reader = ::openat(dir_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat written {};
  struct stat opened {};
  // The name could meanwhile stand for another file, so device and inode must match those of the
  // descriptor written through; that one therefore stays open until after the comparison.
  if (reader >= 0 && (::fstat(fd_, &written) != 0 || ::fstat(reader, &opened) != 0 ||
                      written.st_dev != opened.st_dev || written.st_ino != opened.st_ino)) {
    ::close(reader);
    reader = -1;
  }
  ::close(fd_);
  // If the file could not be reopened this is -1, and bytes() then answers an empty view.
  fd_ = reader;
}

std::string_view InstallerFile::bytes() const {
  // mmap refuses a length of zero, so an empty file is answered without a mapping.
  if (size_ == 0) return {};
  if (map_ == nullptr && fd_ >= 0) {
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return {};
    map_ = p;
    mapped_ = size_;
  }
  if (map_ == nullptr) return {};
  return {static_cast<const char*>(map_), mapped_};
}

}  // namespace vorpane::updater
