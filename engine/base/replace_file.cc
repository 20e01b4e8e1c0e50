// Whole-file replacement through "<target>.partial" and a rename.
#include "base/replace_file.h"

#include "platform/file_layer.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

ErrorCode check_replaceable(const std::string& path) {
  const pf::FileStat st = pf::posix_stat(path.c_str(), false);
  if (st.ok) return st.is_file() ? err::kOk : err::kNotRegularFile;
  return pf::last_errno() == pf::errnum::kENOENT ? err::kOk : err::kStatFailed;
}

Result<int> open_partial_for(const std::string& target, const std::string& partial,
                             bool owner_only) {
  for (const std::string* path : {&target, &partial}) {
    if (const ErrorCode e = check_replaceable(*path)) {
      return Result<int>::failure(e == err::kNotRegularFile ? e : err::kCannotCreateFile);
    }
  }
  // A leftover file an interrupted write left goes first: opened as it is, it could be a second
  // name of another file, which the write would then change too.
  if (pf::unlink_file(partial.c_str()) != 0 && pf::last_errno() != pf::errnum::kENOENT) {
    return Result<int>::failure(err::kCannotCreateFile);
  }
  const int fd = pf::posix_open(partial, pf::kOWrOnly | pf::kOCreat | pf::kOExcl | pf::kONoFollow |
                                             (owner_only ? pf::kOOwnerOnly : 0));
  if (fd < 0) return Result<int>::failure(err::kCannotCreateFile);
  // Something put in place of the ".partial" file between the check and the open is written
  // into by no one: it is closed, and left where it is.
  if (!pf::posix_fstat(fd).is_file()) {
    pf::posix_close(fd);
    return Result<int>::failure(err::kNotRegularFile);
  }
  return fd;
}

ErrorCode replace_file(const std::string& target, std::string_view bytes,
                       const ReplaceOptions& options) {
  const std::string partial = options.partial.empty() ? target + ".partial" : options.partial;
  auto opened = open_partial_for(target, partial, options.owner_only);
  if (!opened) return opened.code();
  const int fd = opened.value();
  bool ok = true;
  while (!bytes.empty()) {
    const std::int64_t n = pf::posix_write(fd, bytes.data(), bytes.size());
    if (n < 0 && pf::last_errno() == pf::errnum::kEINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && pf::posix_fsync(fd) == 0;
  ok = pf::posix_close(fd) == 0 && ok;
  ErrorCode e = ok ? err::kOk : err::kWriteFailed;
  // The target is checked again just before the rename: it may have been replaced meanwhile.
  if (e == err::kOk && check_replaceable(target) == err::kNotRegularFile) e = err::kNotRegularFile;
  if (e == err::kOk && pf::posix_rename(partial.c_str(), target.c_str()) != 0) {
    e = err::kRenameFailed;
  }
  if (e != err::kOk) {
    const std::uint16_t reason = pf::last_errno();
    pf::unlink_file(partial.c_str());
    pf::set_last_errno(reason);
  }
  return e;
}

std::string not_regular_file_text(std::string_view path) {
  return std::string(path).append(" is not a regular file; it was left as it was");
}

}  // namespace vorpane::engine
