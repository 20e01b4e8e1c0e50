// Fakes for the shell's tests: platform services with fixed answers, and results sessions
// that record what the shell asked of them.
#ifndef VORPANE_TESTS_SHELL_FAKES_H_
#define VORPANE_TESTS_SHELL_FAKES_H_

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/results_api.h"
#include "lib/services.h"

// A results session the tests make themselves; the shell sees only the opaque type.
struct ResultsSession {
  std::string answer;        // what the query entry answers
  bool answer_null = false;  // answer NULL instead
  std::optional<std::string> last_message;
  DeleteProgress progress{0, 0, 0};
  std::atomic<int> cancels{0};
  std::atomic<int>* closed = nullptr;  // counts closes when set
  std::string last_query;
};

namespace vorpane::shell::testing {

const ResultsEntries& fake_results_entries();
// A query entry over the fake session: records the query, answers `answer` or NULL.
const char* fake_query(ResultsSession* session, const char* query);

class FakeServices : public PlatformServices {
 public:
  std::optional<std::string> profile = std::string("/home/tester");
  std::optional<std::string> resolved;
  std::optional<std::string> profile_folder() override { return profile; }
  std::optional<std::string> final_path(const std::string&) override { return resolved; }
  TrashCallback trash = nullptr;
  TrashCallback trash_callback() override { return trash; }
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
