// One git command as a child process: the argument vector, the environment, the caps and the
// trimming of its two streams.
#include "clean/git_runner.h"

#include <algorithm>

#include "platform/child_process.h"

namespace vorpane::engine {

namespace {

bool trims_stderr(char c) { return c == ' ' || c == '\n'; }

std::string_view trim_stdout(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::string_view trim_stderr(std::string_view text) {
  while (!text.empty() && trims_stderr(text.front())) text.remove_prefix(1);
  while (!text.empty() && trims_stderr(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> git_environment(std::span<const std::string> inherited) {
  std::vector<std::string> env;
  env.reserve(inherited.size() + 5);
  for (const std::string& entry : inherited) {
    // Any GIT_ variable could point git at another repository, configuration or program.
    if (entry.starts_with("GIT_") || entry.starts_with("LC_ALL=") ||
        entry.starts_with("LANGUAGE=")) {
      continue;
    }
    env.push_back(entry);
  }
  env.emplace_back("LC_ALL=C");
  // No GIT_LITERAL_PATHSPECS: "check-ignore", the one command given a path, refuses to run with
  // it ("pathspec magic not supported by this command: 'literal'"). The path is kept from being
  // read as magic where it is built (git_pathspec_literal).
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  // No transport at all: a partial clone fetches a missing object from its promisor remote while
  // reading it, and that fetch would run what the repository's configuration names (an
  // upload-pack, an ssh command, a remote helper). A list of allowed protocols holding only a
  // name no transport or helper can have overrides every protocol.*.allow of the repository.
  // Newer git also skips the fetch itself.
  env.emplace_back("GIT_ALLOW_PROTOCOL=(none)");
  env.emplace_back("GIT_NO_LAZY_FETCH=1");
  return env;
}

void git_runner_prepare(GitRunner& runner, std::string_view program,
                        const std::atomic<std::uint8_t>* cancel) {
  runner.program = std::string(program);
  runner.resolved = platform::find_program(program);
  runner.environment = git_environment(platform::environment_entries());
  runner.cancel = cancel;
}

std::vector<std::string> git_argv(const GitRunner& runner, std::optional<std::string_view> dir,
                                  std::span<const std::string_view> args,
                                  std::span<const std::string> overrides) {
  std::vector<std::string> argv;
  argv.reserve(14 + overrides.size() + args.size());
  argv.push_back(runner.program);
  argv.emplace_back("--no-optional-locks");
  argv.emplace_back("-c");
  argv.emplace_back("core.fsmonitor=false");
  if (dir) {
    argv.emplace_back("-c");
    argv.emplace_back("core.hooksPath=/dev/null");
    argv.emplace_back("-c");
    argv.emplace_back("credential.helper=");
    argv.insert(argv.end(), overrides.begin(), overrides.end());
    argv.emplace_back("-C");
    argv.emplace_back(*dir);
  }
  for (std::string_view a : args) argv.emplace_back(a);
  return argv;
}

void git_run(GitOutput& out, const GitRunner& runner, std::optional<std::string_view> dir,
             std::span<const std::string_view> args, std::span<const std::string> overrides) {
  out = GitOutput{};
  if (!runner.resolved) return;
  try {
    std::vector<std::string> argv = git_argv(runner, dir, args, overrides);
    platform::ChildLimits limits{kGitStdoutCap, kGitStderrCap, runner.cancel};
    platform::ChildRun run =
        platform::run_child(*runner.resolved, argv, runner.environment, limits);
    if (run.end != platform::ChildEnd::kExited && run.end != platform::ChildEnd::kSignalled) {
      return;
    }
    out.stdout_bytes = std::string(trim_stdout(run.out));
    out.stderr_bytes = std::string(trim_stderr(run.err));
    if (run.end == platform::ChildEnd::kExited) {
      out.exit_code = run.exit_code;
      out.exited_ok = run.exit_code == 0;
    }
    out.ran = true;
  } catch (const std::bad_alloc&) {
    out = GitOutput{};
  }
}

std::optional<std::string> git_probe(const GitRunner& runner) {
  GitOutput out;
  git_run(out, runner, std::nullopt, {"--version"});
  if (!out.ran || !out.exited_ok) return std::nullopt;
  return std::string(trim_stderr(out.stdout_bytes));
}

std::optional<FilterOverrides> git_filter_overrides(const GitRunner& runner, std::string_view top) {
  GitOutput out;
  git_run(out, runner, top, {"config", "--name-only", "--get-regexp", "^filter\\."});
  // Exit code 1 is git's answer for "no such setting".
  if (!out.ran || !out.exit_code || (*out.exit_code != 0 && *out.exit_code != 1)) {
    return std::nullopt;
  }
  FilterOverrides filters;
  std::vector<std::string>& names = filters.names;
  std::string_view rest = out.stdout_bytes;
  while (!rest.empty()) {
    std::string_view line = git_next_line(rest);
    // "filter.<name>.<key>"; the name may hold dots itself.
    std::size_t last = line.rfind('.');
    if (!line.starts_with("filter.") || last == std::string_view::npos || last < 7) continue;
    std::string name(line.substr(7, last - 7));
    if (name.find('=') != std::string::npos) return std::nullopt;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::vector<std::string>& pairs = filters.pairs;
  pairs.reserve(names.size() * 8);
  for (const std::string& name : names) {
    for (std::string_view setting : {".clean=", ".smudge=", ".process=", ".required=false"}) {
      pairs.emplace_back("-c");
      pairs.push_back("filter." + name + std::string(setting));
    }
  }
  return filters;
}

std::string_view git_next_line(std::string_view& rest) {
  std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  return line;
}

std::optional<std::uint64_t> git_read_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string git_pathspec_literal(std::string_view relative) {
  std::string path;
  if (!relative.empty() && relative.front() == ':') path = "./";
  path.append(relative);
  return path;
}

bool git_is_commit_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace vorpane::engine
