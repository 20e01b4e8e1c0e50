// Fakes for the shell's tests.
#include "shell/fakes.h"

namespace vorpane::shell::testing {

namespace {

// Stands in for the engine, the build-output calls and the platform services, so that commands run
// against answers a test has set. The shell reaches the session and clean fakes through tables of
// function pointers, and the services through a virtual interface. Session state belongs to one
// FakeSession, while the clean functions share a single process-wide FakeClean that a new Harness
// replaces. Harness ties these to a command table and turns its callback-style dispatch into a
// blocking call.
const char* last_message(const ResultsSession* session) {
  const FakeSession* s = FakeSession::of(session);
  return s->last_message ? s->last_message->c_str() : nullptr;
}
// Frees the session, so it must have been made with new and not be touched afterwards. The counter
// lives outside the session and can still be read.
void close(ResultsSession* session) {
  FakeSession* s = FakeSession::of(session);
  if (s->closed != nullptr) s->closed->fetch_add(1);
  delete s;
}
void delete_progress(const ResultsSession* s, DeleteProgress* out) {
  *out = FakeSession::of(s)->progress;
}
void cancel_delete(ResultsSession* s) { FakeSession::of(s)->cancels.fetch_add(1); }

// Returns the owning pointer by reference so that a reset can swap the object behind it.
std::unique_ptr<FakeClean>& clean_instance() {
  static std::unique_ptr<FakeClean> instance = std::make_unique<FakeClean>();
  return instance;
}

EngineHandle* clean_handle_new() {
  FakeClean& f = fake_clean();
  // Returns before counting, so handles_made covers just the handles requested from the engine.
  if (f.no_handle) return nullptr;
  f.handles_made.fetch_add(1);
  return engine_handle_new();
}

const char* clean_scan(EngineHandle* handle, const char* query) {
  FakeClean& f = fake_clean();
  {
    std::lock_guard<std::mutex> hold(f.mutex);
    f.scan_requests.emplace_back(query);
    f.scan_handles.push_back(handle);
  }
  // Runs after the lock is dropped, so a hook that waits does not keep the test from locking the
  // mutex to read the records.
  if (f.during) f.during(handle);
  // The pointer leads into the fake's own string and goes stale when that answer is changed or the
  // fake is reset.
  return f.scan_answer ? f.scan_answer->c_str() : nullptr;
}

const char* clean_trash(EngineHandle* handle, const char* request, TrashCallback callback,
                        void* user_data) {
  FakeClean& f = fake_clean();
  {
    std::lock_guard<std::mutex> hold(f.mutex);
    f.trash_requests.emplace_back(request);
    f.trash_handles.push_back(handle);
    f.trash_callbacks.push_back(callback);
    f.trash_users.push_back(user_data);
  }
  if (f.during) f.during(handle);
  return f.trash_answer ? f.trash_answer->c_str() : nullptr;
}

const char* clean_last_message(const EngineHandle*) {
  FakeClean& f = fake_clean();
  return f.message ? f.message->c_str() : nullptr;
}

void clean_cancel(EngineHandle* handle) {
  fake_clean().cancels.fetch_add(1);
  // The handle is a real engine one, so the cancel is passed on as well as counted.
  engine_cancel(handle);
}

}  // namespace

FakeClean& fake_clean() { return *clean_instance(); }

// Destroys the previous fake, so references from fake_clean() must be fetched again and no call
// may still be using the old one.
void reset_fake_clean() { clean_instance() = std::make_unique<FakeClean>(); }

const CleanEntries& fake_clean_entries() {
  static const CleanEntries entries{clean_handle_new, clean_scan, clean_trash, clean_last_message,
                                    clean_cancel};
  return entries;
}

const ResultsEntries& fake_results_entries() {
  static const ResultsEntries entries{last_message, close, delete_progress, cancel_delete};
  return entries;
}

const ResultsEntries& engine_results_entries() {
  static const ResultsEntries entries{results_last_message, results_close, engine_delete_progress,
                                      engine_cancel_delete};
  return entries;
}

const char* fake_query(ResultsSession* session, const char* query) {
  FakeSession* s = FakeSession::of(session);
  s->last_query = query;
  return s->answer_null ? nullptr : s->answer.c_str();
}

SaveDialogChoice FakeServices::save_file_dialog(const SaveDialogRequest& request) {
  std::lock_guard<std::mutex> hold(mutex);
  dialogs.push_back(request);
  dialog_thread = std::this_thread::get_id();
  return dialog_choice;
}

Result<Done, Failure> FakeServices::set_clipboard_text(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex);
  if (clipboard_error) return Failure{*clipboard_error};
  clipboard = text;
  return Done{};
}

OpenDialogChoice FakeServices::open_dialog(const OpenDialogRequest& request) {
  std::lock_guard<std::mutex> hold(mutex);
  opens.push_back(request);
  dialog_thread = std::this_thread::get_id();
  return open_choice;
}

MessageBoxChoice FakeServices::message_box(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> hold(mutex);
  messages.push_back(request);
  dialog_thread = std::this_thread::get_id();
  return message_choice;
}

Result<Done, Failure> FakeServices::reveal_items(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> hold(mutex);
  // Recorded before the refusal, so a failed reveal still shows its paths.
  reveals.push_back(paths);
  if (reveal_error) return Failure{*reveal_error};
  return Done{};
}

Harness::Harness() : table(build_command_table()) {
  context.states = &states;
  context.services = &services;
  context.runtime = &runtime;
  context.results_entries = &fake_results_entries();
  context.window = "main";
  context.clean_entries = &fake_clean_entries();
  // Settings made on fake_clean() before a Harness is built are lost here.
  reset_fake_clean();
}

std::optional<Reply> Harness::call(const std::string& name, const Json& args) {
  std::promise<Reply> answered;
  auto future = answered.get_future();
  const bool handled = table.dispatch(context, name, args, [&](Reply r) {
    // Stored before set_value, so the caller woken by the future sees it.
    answer_thread_ = std::this_thread::get_id();
    answered.set_value(std::move(r));
  });
  // The callback will not run for an unknown name, so waiting would block forever.
  if (!handled) return std::nullopt;
  return future.get();
}

}  // namespace vorpane::shell::testing
