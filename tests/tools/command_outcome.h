// Runs a harness subcommand in process with its output caught, for the subcommands' tests.
#ifndef VORPANE_TESTS_TOOLS_COMMAND_OUTCOME_H_
#define VORPANE_TESTS_TOOLS_COMMAND_OUTCOME_H_

#include <cstdio>
#include <string>
#include <vector>

namespace vorpane::testing {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

inline std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

// command(argc, argv, out, err) run with the arguments, its streams read back.
inline Outcome run_command(int (*command)(int, char**, std::FILE*, std::FILE*),
                           std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = command(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, read_all(out), read_all(err)};
}

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_TOOLS_COMMAND_OUTCOME_H_
