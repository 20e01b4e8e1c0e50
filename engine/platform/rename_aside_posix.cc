// Setting an entry aside under a hidden name of the program's own, through the file layer's one
// rename that never replaces a name.
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_layer.h"
#include "platform/processes.h"
#include "platform/rename_aside.h"

namespace vorpane::platform {

namespace {

// Leaves the error where last_errno() reads it, so a failure made here looks to callers like one
// from the file layer.
int fail(int e) {
  set_last_errno(static_cast<std::uint16_t>(e));
  return -1;
}

}  // namespace

std::string program_hidden_name(const char* kind) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t r = random_u64();
  std::string name = std::string(".vorpane-") + kind + "-";
  // Lowest four bits come first: r = 0x1f gives "f1" and then fourteen zeros.
  for (int i = 0; i < 16; ++i) name.push_back(kHex[(r >> (4 * i)) & 15]);
  return name;
}

int rename_aside_at(int dirfd, const char* name, std::string& aside_name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    aside_name = program_hidden_name("aside");
    if (posix_renameat_no_replace(dirfd, name, dirfd, aside_name.c_str()) == 0) return 0;
    // Only a taken name is worth another draw; any other error stays in last_errno() for the
    // caller. After a failure aside_name still holds the last name tried, though nothing was
    // renamed to it.
    if (last_errno() != EEXIST) return -1;
  }
  return fail(EEXIST);
}

// Makes a single attempt, since the caller fixed the name: a taken one fails with EEXIST.
int rename_aside_as(int dirfd, const char* name, const std::string& aside_name) {
  return posix_renameat_no_replace(dirfd, name, dirfd, aside_name.c_str());
}

bool is_program_hidden_name(std::string_view name) {
  static constexpr std::string_view kPrefix = ".vorpane-";
  // ".vorpane-" + "aside" or "probe" + "-" + 16 digits.
  if (name.size() != kPrefix.size() + 5 + 1 + 16 || name.substr(0, kPrefix.size()) != kPrefix) {
    return false;
  }
  // The size is now known to be 9 + 5 + 1 + 16 = 31, so index 14 exists and the digits are 15 to
  // 30.
  const std::string_view kind = name.substr(kPrefix.size(), 5);
  if ((kind != "aside" && kind != "probe") || name[kPrefix.size() + 5] != '-') return false;
  for (const char c : name.substr(kPrefix.size() + 6)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vorpane::platform
