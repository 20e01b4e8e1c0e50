// One file-browser command through the command dispatcher, as the page sends it: the arguments
// are read, the job runs on the blocking pool and the answer is written. Run once per process so
// that the caller (bench/browser_vs_peers.py) can time it and read its peak memory beside `ls`,
// `find`, `cp` and `mv`. Prints the answer's size; fails when the command answers an error or
// reports a failed item.
//
//   browser_command COMMAND ARGS-JSON
#include <cstdio>
#include <future>
#include <string>

#include "lib/dispatcher.h"
#include "lib/results_api.h"
#include "lib/runtime.h"
#include "lib/states.h"
#include "platform/freedesktop/folders.h"
#include "vorpane/engine.h"

int main(int argc, char** argv) {
  using namespace vorpane::shell;
  if (argc != 3) {
    std::fprintf(stderr, "usage: browser_command COMMAND ARGS-JSON\n");
    return 2;
  }
  const Json args = Json::parse(argv[2], nullptr, false);
  if (args.is_discarded()) {
    std::fprintf(stderr, "the arguments are not valid JSON\n");
    return 2;
  }
  ManagedStates states;
  vorpane::platform::SystemServices services;
  Runtime runtime;
  static const ResultsEntries kEntries{results_last_message, results_close, engine_delete_progress,
                                       engine_cancel_delete};
  const CommandTable table = build_command_table();
  const CallContext context{&states, &services, &runtime, &kEntries, std::string("main")};

  std::promise<Reply> answered;
  std::future<Reply> answer = answered.get_future();
  table.dispatch(context, argv[1], args,
                 [&answered](Reply r) { answered.set_value(std::move(r)); });
  const Reply reply = answer.get();
  if (!reply.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], reply.body.c_str());
    return 1;
  }
  if (reply.body.rfind("{\"success\":false", 0) == 0) {
    std::fprintf(stderr, "%s: %.300s\n", argv[1], reply.body.c_str());
    return 1;
  }
  std::printf("%zu\n", reply.body.size());
  return 0;
}
