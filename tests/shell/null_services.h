// Platform services that offer nothing: every dialog, the clipboard, the Trash and the file
// manager are unavailable. Tests derive from it and provide only what they exercise.
#ifndef VORPANE_TESTS_SHELL_NULL_SERVICES_H_
#define VORPANE_TESTS_SHELL_NULL_SERVICES_H_

#include <optional>
#include <string>
#include <vector>

#include "lib/services.h"
#include "platform/posix/file_ops.h"

namespace vorpane::shell::testing {

class NullServices : public PlatformServices {
 public:
  std::optional<std::string> profile_folder() override { return std::nullopt; }
  std::optional<std::string> final_path(const std::string&) override { return std::nullopt; }
  FolderLookup app_cache_folder() override { return {false, "no cache folder in this test"}; }
  FolderLookup app_data_folder() override { return {false, "no data folder in this test"}; }
  SaveDialogChoice save_file_dialog(const SaveDialogRequest&) override { return {}; }
  Result<Done, Failure> set_clipboard_text(const std::string&) override {
    return Failure{"no clipboard in this test"};
  }
  TrashCallback trash_callback() override { return nullptr; }
  OpenDialogChoice open_dialog(const OpenDialogRequest&) override {
    return {OpenDialogChoice::Kind::kFailed, {}, "no dialog in this test"};
  }
  MessageBoxChoice message_box(const MessageBoxRequest&) override {
    return {true, "no message box in this test"};
  }
  Result<Done, Failure> reveal_items(const std::vector<std::string>&) override {
    return Failure{"no file manager in this test"};
  }
  FileOps& file_ops() override { return platform::posix_file_ops(); }
};

}  // namespace vorpane::shell::testing

#endif  // VORPANE_TESTS_SHELL_NULL_SERVICES_H_
