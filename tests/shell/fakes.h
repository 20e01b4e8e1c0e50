// Fakes for the shell's tests: platform services with fixed answers, and results sessions
// that record what the shell asked of them.
#ifndef VORPANE_TESTS_SHELL_FAKES_H_
#define VORPANE_TESTS_SHELL_FAKES_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/clean_api.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/results_api.h"
#include "lib/runtime.h"
#include "lib/services.h"
#include "lib/states.h"
#include "platform/posix/file_ops.h"

namespace vorpane::shell::testing {

// A results session the tests make themselves. The shell sees it only as the opaque
// ResultsSession pointer (session()); it is a type of its own, since the engine linked into the
// same test binary defines ResultsSession.
struct FakeSession {
  std::string answer;        // what the query entry answers
  bool answer_null = false;  // answer NULL instead
  std::optional<std::string> last_message;
  DeleteProgress progress{0, 0, 0};
  std::atomic<int> cancels{0};
  std::atomic<int>* closed = nullptr;  // counts closes when set
  std::string last_query;

  ResultsSession* session() { return reinterpret_cast<ResultsSession*>(this); }
  static FakeSession* of(const ResultsSession* s) {
    return reinterpret_cast<FakeSession*>(const_cast<ResultsSession*>(s));
  }
};

// The engine's own entries, for results opened with results_open.
const ResultsEntries& engine_results_entries();

const ResultsEntries& fake_results_entries();
// A query entry over the fake session: records the query, answers `answer` or NULL.
const char* fake_query(ResultsSession* session, const char* query);

// The build-output entries as a test plays them (fake_clean_entries()). Handles are real engine
// handles, so the progress poll and the cancel work on them, unless no_handle; each look and
// move records its request and answers what the test set, after running `during` (which may
// wait or throw). One per process at a time: each Harness starts a fresh one.
struct FakeClean {
  bool no_handle = false;
  std::optional<std::string> scan_answer;   // nothing: the look answers NULL
  std::optional<std::string> trash_answer;  // nothing: the move answers NULL
  std::optional<std::string> message;       // every handle's last message; nothing: NULL
  std::function<void(EngineHandle*)> during;

  std::mutex mutex;  // guards the records below
  std::vector<std::string> scan_requests;
  std::vector<EngineHandle*> scan_handles;
  std::vector<std::string> trash_requests;
  std::vector<EngineHandle*> trash_handles;
  std::vector<TrashCallback> trash_callbacks;
  std::vector<void*> trash_users;
  std::atomic<int> handles_made{0};
  std::atomic<int> cancels{0};
};

FakeClean& fake_clean();
// Replaces the fake with a fresh one.
void reset_fake_clean();
const CleanEntries& fake_clean_entries();

class FakeServices : public PlatformServices {
 public:
  std::optional<std::string> profile = std::string("/home/tester");
  std::optional<std::string> resolved;
  std::optional<std::string> profile_folder() override { return profile; }
  std::optional<std::string> final_path(const std::string&) override { return resolved; }

  // The save dialog answers `dialog_choice` and records each request; the clipboard keeps the
  // text or refuses it with `clipboard_error`.
  SaveDialogChoice save_file_dialog(const SaveDialogRequest& request) override;
  Result<Done, Failure> set_clipboard_text(const std::string& text) override;
  // The chooser and the message box answer `open_choice` / `message_choice` and record each
  // request; reveal records the paths and answers `reveal_error`.
  OpenDialogChoice open_dialog(const OpenDialogRequest& request) override;
  MessageBoxChoice message_box(const MessageBoxRequest& request) override;
  Result<Done, Failure> reveal_items(const std::vector<std::string>& paths) override;
  FileOps& file_ops() override { return platform::posix_file_ops(); }

  std::mutex mutex;  // guards the members below against commands on other threads
  SaveDialogChoice dialog_choice;
  std::vector<SaveDialogRequest> dialogs;
  std::thread::id dialog_thread;
  std::optional<std::string> clipboard_error;
  std::optional<std::string> clipboard;
  TrashCallback trash = nullptr;
  TrashCallback trash_callback() override { return trash; }
  // The application's cache folder; nothing: the system cannot name it.
  std::optional<std::string> cache;
  FolderLookup app_cache_folder() override {
    if (!cache) return {false, "no cache folder in this test"};
    return {true, *cache};
  }
  // The application's data folder; nothing: the system cannot name it.
  std::optional<std::string> data;
  FolderLookup app_data_folder() override {
    if (!data) return {false, "no data folder in this test"};
    return {true, *data};
  }
  OpenDialogChoice open_choice;
  std::vector<OpenDialogRequest> opens;
  MessageBoxChoice message_choice;
  std::vector<MessageBoxRequest> messages;
  std::optional<std::string> reveal_error;
  std::vector<std::vector<std::string>> reveals;
};

// The application's table with fresh states and fake services, and a synchronous way to call.
class Harness {
 public:
  Harness();
  // Dispatches and waits for the answer; nullopt when the name was not handled.
  std::optional<Reply> call(const std::string& name, const Json& args = Json::object());
  // The thread the last answer was delivered on.
  std::thread::id last_answer_thread() const { return answer_thread_; }

  ManagedStates states;
  FakeServices services;
  Runtime runtime;
  CommandTable table;
  CallContext context;

 private:
  std::thread::id answer_thread_;
};

}  // namespace vorpane::shell::testing

#endif  // VORPANE_TESTS_SHELL_FAKES_H_
