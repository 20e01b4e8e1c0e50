// Fakes for the shell's tests.
#include "shell/fakes.h"

namespace vorpane::shell::testing {

namespace {

const char* last_message(const ResultsSession* s) {
  return s->last_message ? s->last_message->c_str() : nullptr;
}
void close(ResultsSession* s) {
  if (s->closed != nullptr) s->closed->fetch_add(1);
  delete s;
}
void delete_progress(const ResultsSession* s, DeleteProgress* out) { *out = s->progress; }
void cancel_delete(ResultsSession* s) { s->cancels.fetch_add(1); }

}  // namespace

const ResultsEntries& fake_results_entries() {
  static const ResultsEntries entries{last_message, close, delete_progress, cancel_delete};
  return entries;
}

const char* fake_query(ResultsSession* session, const char* query) {
  session->last_query = query;
  return session->answer_null ? nullptr : session->answer.c_str();
}

Harness::Harness() : table(build_command_table()) {
  context.states = &states;
  context.services = &services;
  context.runtime = &runtime;
  context.results_entries = &fake_results_entries();
  context.window = "main";
}

std::optional<Reply> Harness::call(const std::string& name, const Json& args) {
  std::promise<Reply> answered;
  auto future = answered.get_future();
  const bool handled = table.dispatch(context, name, args, [&](Reply r) {
    answer_thread_ = std::this_thread::get_id();
    answered.set_value(std::move(r));
  });
  if (!handled) return std::nullopt;
  return future.get();
}

}  // namespace vorpane::shell::testing
