// Batch removal and the Trash hand-off.
#include "removal/batch.h"

#include <cstring>
#include <vector>

#include "core/paths.h"
#include "platform/file_layer.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

std::string_view errno_reason(std::uint16_t e) {
  switch (e) {
    case 1:
    case 13:
      return "permission denied";
    case 2:
      return "no longer exists";
    case 5:
      return "an I/O error occurred";
    case 16:
      return "is in use";
    case 21:
      return "is a directory";
    case 30:
      return "is on a read-only filesystem";
    default:
      return "could not be deleted";
  }
}

std::string_view trash_failure_reason(const char* buf, std::string& storage) {
  const std::size_t n = strnlen(buf, kTrashErrorBufferSize);
  if (n == 0) return "could not be moved to the Trash";
  try {
    storage.assign(buf, n);
  } catch (const std::bad_alloc&) {
    return "could not be moved to the Trash";
  }
  return storage;
}

bool path_is_canonical(std::string_view path) {
  if (path.size() >= kPathBufSize) return false;
  auto real = pf::realpath_alloc_z(path);
  if (!real) return false;
  return trim_trailing_slashes(*real) == trim_trailing_slashes(path);
}

namespace {

void count_removed(RemovalResult& result, const RemovalItem& item) {
  ++result.deleted;
  result.add_freed(item.size);
  result.removed_paths.push_back(item.path);
}

void trash_one(const RemovalItem& item, TrashCallback callback, void* user_data,
               RemovalResult& result) {
  if (item.path.size() >= kPathBufSize) {
    record_failure(result, item.path, "path is too long");
    return;
  }
  const std::string z(item.path);
  if (!pf::stat_file_info(z.c_str()).stat.ok) {
    // Gone only when it, or a folder on its way, is missing; any other failure leaves the file
    // in place, so it is a failure with its reason, never a removal.
    const std::uint16_t e = pf::last_errno();
    if (e == pf::errnum::kENOENT || e == pf::errnum::kENOTDIR) {
      count_removed(result, item);
    } else {
      record_failure(result, item.path, errno_reason(e));
    }
    return;
  }
  char buf[kTrashErrorBufferSize];
  buf[0] = '\0';
  const char* one[] = {z.c_str()};
  if (callback(user_data, one, 1, buf, sizeof buf) == 0) {
    count_removed(result, item);
    return;
  }
  std::string copy;
  record_failure(result, item.path, trash_failure_reason(buf, copy));
}

}  // namespace

void remove_batch(std::span<const RemovalItem> items, bool use_trash, TrashCallback callback,
                  void* user_data, RemovalResult& result) {
  if (items.empty()) return;
  if (!use_trash) {
    for (const RemovalItem& item : items) {
      if (item.path.size() >= kPathBufSize) {
        record_failure(result, item.path, "path is too long");
        continue;
      }
      const std::string z(item.path);
      if (pf::posix_unlink(z.c_str(), z.size(), false) == 0) {
        count_removed(result, item);
      } else {
        record_failure(result, item.path, errno_reason(pf::last_errno()));
      }
    }
    return;
  }
  if (items.size() >= 2) {
    bool built = true;
    std::vector<std::string> copies;
    std::vector<const char*> pointers;
    try {
      copies.reserve(items.size());
      pointers.reserve(items.size());
      for (const RemovalItem& item : items)
        pointers.push_back(copies.emplace_back(item.path).c_str());
    } catch (const std::bad_alloc&) {
      built = false;
    }
    if (built) {
      char buf[kTrashErrorBufferSize];
      buf[0] = '\0';
      if (callback(user_data, pointers.data(), pointers.size(), buf, sizeof buf) == 0) {
        for (const RemovalItem& item : items) count_removed(result, item);
        return;
      }
    }
  }
  for (const RemovalItem& item : items) trash_one(item, callback, user_data, result);
}

}  // namespace vorpane::engine
