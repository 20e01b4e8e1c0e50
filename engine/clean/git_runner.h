// Running one git command for the build-output cleaner and collecting its answer. Every command
// starts with the same prefix (no optional locks, no file-system monitor) and, when it runs in a
// folder, with hooks pointed at nothing, no credential helper and the repository's filter drivers
// emptied before "-C": the folders git reads were written by others, and nothing in them may make
// git run a program. (The "-c" settings reach every git that git itself starts.) The other ways a
// repository could name a program are closed where they open: git never starts a pager when its
// output is not a terminal (here it is a pipe), the status does not look into submodules (each is
// a project of its own, inspected with its own overrides), and no transport may run (below).
//
// git gets the engine's environment without any GIT_ variable, with LC_ALL=C (its English texts
// are matched), no terminal prompt and no transport allowed (a partial clone's lazy fetch would
// run the repository's upload-pack or ssh command). The program is found once per scan, in
// the absolute folders of PATH only.
#ifndef VORPANE_ENGINE_CLEAN_GIT_RUNNER_H_
#define VORPANE_ENGINE_CLEAN_GIT_RUNNER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane::engine {

inline constexpr std::size_t kGitStdoutCap = 67108864;  // 64 MiB
inline constexpr std::size_t kGitStderrCap = 1048576;   // 1 MiB

// What every run of one scan needs; set up by git_runner_prepare and then only read.
struct GitRunner {
  std::string program;                  // the configured program ("git", or a path)
  std::optional<std::string> resolved;  // its absolute path; none: it cannot be started
  std::vector<std::string> environment;
  const std::atomic<std::uint8_t>* cancel = nullptr;  // the scan's cancel byte; may be null
};

// The answer of one run.
struct GitOutput {
  std::string stdout_bytes;               // standard output without its trailing LF bytes
  std::string stderr_bytes;               // standard error without spaces and LF bytes at both ends
  bool exited_ok = false;                 // ran to its end and exited with code 0
  std::optional<std::uint8_t> exit_code;  // present only when git exited by itself
  bool ran = false;  // started and its output collected completely; false: everything empty
};

// Resolves the program and builds the child's environment from this process's.
void git_runner_prepare(GitRunner& runner, std::string_view program,
                        const std::atomic<std::uint8_t>* cancel);

// The environment git runs with, built from the given one.
std::vector<std::string> git_environment(std::span<const std::string> inherited);

// Runs one command: the fixed prefix, then (only with a directory) "-c core.hooksPath=/dev/null",
// "-c credential.helper=", the repository's filter overrides (git_filter_overrides) and "-C" dir,
// then args. Blocks until git has ended or was killed: over a cap, a read failure, or the cancel
// byte (each ran false).
void git_run(GitOutput& out, const GitRunner& runner, std::optional<std::string_view> dir,
             std::span<const std::string_view> args, std::span<const std::string> overrides = {});
inline void git_run(GitOutput& out, const GitRunner& runner, std::optional<std::string_view> dir,
                    std::initializer_list<std::string_view> args,
                    std::span<const std::string> overrides = {}) {
  git_run(out, runner, dir, std::span<const std::string_view>(args.begin(), args.size()),
          overrides);
}

// The argument vector git_run builds (for tests and the benchmark's command counts).
std::vector<std::string> git_argv(const GitRunner& runner, std::optional<std::string_view> dir,
                                  std::span<const std::string_view> args,
                                  std::span<const std::string> overrides);

// The availability probe ("--version" without a folder): the version text with spaces and LF
// bytes trimmed at both ends (possibly empty), or none when git is not available.
std::optional<std::string> git_probe(const GitRunner& runner);

// The filter drivers a repository's configuration names, and the "-c" pairs that empty them.
struct FilterOverrides {
  std::vector<std::string> names;  // each driver once, in the configuration's order
  std::vector<std::string> pairs;  // "-c", "filter.<name>.clean=", ... for every name
};

// The filter drivers the repository's configuration (all scopes) names, read with one "git config
// --name-only --get-regexp" in the top folder (which runs no program of the repository); empty
// when it names none. None when the names cannot be read, or one of them cannot be written as a
// "-c" pair (it holds "="): git must then not look at the repository's files at all.
std::optional<FilterOverrides> git_filter_overrides(const GitRunner& runner, std::string_view top);

// Takes the next line (up to LF, or to the end) off the front of rest.
std::string_view git_next_line(std::string_view& rest);

// An unsigned 64-bit decimal number, nothing else; none for an empty text, another byte, or
// overflow.
std::optional<std::uint64_t> git_read_count(std::string_view text);

// A relative path as "check-ignore" reads it: git takes a path that begins with ":" as magic
// (":(top)x"), so such a path gets "./" in front, which git drops again. No other byte is special
// to that command: it matches the path as written, never as a pattern.
std::string git_pathspec_literal(std::string_view relative);

// A commit id as git prints it: 40 or 64 lower-case hexadecimal digits.
bool git_is_commit_id(std::string_view text);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CLEAN_GIT_RUNNER_H_
