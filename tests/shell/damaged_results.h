// The ways a saved results file can be unusable for a restore, shared by the tests of both scan
// sessions.
#ifndef VORPANE_TESTS_SHELL_DAMAGED_RESULTS_H_
#define VORPANE_TESTS_SHELL_DAMAGED_RESULTS_H_

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vorpane::testing {

struct DamagedResults {
  const char* name;
  std::function<void()> damage;  // spoils the file, which holds its good bytes before
};

// Put the good bytes back into file before each case (restore_results_file).
inline std::vector<DamagedResults> damaged_results_files(const std::string& file,
                                                         const std::string& saved) {
  namespace fs = std::filesystem;
  return {
      {"no file (a first start)", [file] { fs::remove(file); }},
      {"not a results file",
       [file, saved] {
         std::string bytes = saved;
         bytes[0] = 'X';
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"cut short",
       [file, saved] {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << saved.substr(0, 40);
       }},
      {"a folder in its place",
       [file] {
         fs::remove(file);
         fs::create_directory(file);
       }},
  };
}

// Writes the good bytes back, whatever a case left at file.
inline void restore_results_file(const std::string& file, const std::string& saved) {
  std::filesystem::remove_all(file);
  std::ofstream(file, std::ios::binary) << saved;
}

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SHELL_DAMAGED_RESULTS_H_
