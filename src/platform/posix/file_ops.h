// The file browser's file system on this platform: listings with one lstat per entry, copies
// through descriptors that never replace anything, and moves that remove only what they copied,
// never reaching into another mount.
#ifndef VORPANE_SHELL_PLATFORM_POSIX_FILE_OPS_H_
#define VORPANE_SHELL_PLATFORM_POSIX_FILE_OPS_H_

#include <optional>
#include <string>
#include <string_view>

#include "lib/file_ops.h"

namespace vorpane::platform {

class PosixFileOps : public shell::FileOps {
 public:
  shell::FolderListing list_folder(const std::string& folder, bool include_hidden) override;
  std::optional<shell::BrowserItem> item_info(const std::string& path) override;
  shell::Result<shell::Done, shell::Failure> copy_item(const std::string& from,
                                                       const std::string& to) override;
  shell::Result<shell::Done, shell::Failure> move_item(
      const std::string& from, const std::string& to,
      const shell::ProtectedPlaces& places) override;
  shell::Result<shell::Done, shell::Failure> rename_item(
      const std::string& from, const std::string& to,
      const shell::ProtectedPlaces& places) override;
  shell::Result<shell::Done, shell::Failure> create_folder(const std::string& path) override;
  std::string executable_name() override;
};

// The one instance the application uses.
PosixFileOps& posix_file_ops();

// The Unicode default full lower-case form of a name (invalid UTF-8 bytes kept as they are): the
// key by which a listing orders names.
std::string lower_case_key(std::string_view name);

// Where a transfer stands when the test hook is called: after its checks (with `to`), and for a
// move across volumes after the copy, before the original is removed (with `from`).
enum class TransferStage { kChecked, kCopied };
using TransferHook = void (*)(TransferStage stage, const std::string& path);
void set_transfer_hook_for_test(TransferHook hook);

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_POSIX_FILE_OPS_H_
