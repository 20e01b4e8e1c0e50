// Removing a duplicate folder permanently: a generated tree of small files (COUNT files in
// folders of 1,000, two levels deep) and an identical keeper. Times, in one run and on fresh
// copies of the same tree:
//   - the removal alone (remove_folder_tree: descriptors, no link followed, no mount entered)
//     beside `rm -rf`;
//   - the whole engine_remove_folders (proving the keeper identical file by file, then removing)
//     beside `diff -rq FOLDER KEEPER && rm -rf FOLDER`, the manual way to the same guarantee.
// Usage: remove_folders_bench [WORK_FOLDER] [COUNT]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/results_store.h"
#include "platform/file_layer.h"
#include "removal/remove_folders.h"
#include "vorpane/engine.h"

namespace {

namespace pf = vorpane::platform;

void make_tree(const std::string& dir, int count) {
  ::mkdir(dir.c_str(), 0755);
  for (int i = 0; i < count; ++i) {
    const std::string top = dir + "/t" + std::to_string(i / 10000);
    const std::string sub = top + "/d" + std::to_string(i / 1000);
    if (i % 10000 == 0) ::mkdir(top.c_str(), 0755);
    if (i % 1000 == 0) ::mkdir(sub.c_str(), 0755);
    if (FILE* f = std::fopen((sub + "/f" + std::to_string(i)).c_str(), "w")) {
      std::fprintf(f, "file %d of the bench tree\n", i);
      std::fclose(f);
    }
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_shell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds_since(start);
}

void drop_caches_hint() { ::sync(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp/vorpane-remove-folders-bench";
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  std::system(("rm -rf '" + work + "'").c_str());
  ::mkdir(work.c_str(), 0755);
  // As the application does: each folder set aside is recorded, and synced, first.
  engine_set_aside_journal((work + "/set-aside").c_str());
  std::printf("tree: %d files\n", count);

  // The removal alone.
  make_tree(work + "/engine", count);
  make_tree(work + "/rm", count);
  drop_caches_hint();
  const pf::FileStat st = pf::posix_stat((work + "/engine").c_str(), false);
  auto start = std::chrono::steady_clock::now();
  const std::uint16_t e = vorpane::engine::remove_folder_tree(work + "/engine", st);
  const double engine_remove = seconds_since(start);
  if (e != 0) std::fprintf(stderr, "remove_folder_tree failed: errno %u\n", e);
  const double rm = time_shell("rm -rf '" + work + "/rm'");
  std::printf("removal: engine %.3f s, rm -rf %.3f s, ratio %.2f\n", engine_remove, rm,
              engine_remove / rm);

  // Prove, then remove.
  make_tree(work + "/F", count);
  make_tree(work + "/K", count);
  make_tree(work + "/F2", count);
  make_tree(work + "/K2", count);
  const std::string results = work + "/last.vps";
  vorpane::engine::StoreInput in;
  std::vector<vorpane::engine::StoreGroup> groups;
  in.groups = &groups;
  if (vorpane::engine::results_store_write(results, in) != vorpane::engine::err::kOk) return 1;
  ResultsSession* session = results_open(results.c_str(), ("[\"" + work + "\"]").c_str());
  if (session == nullptr) return 1;
  const std::string request =
      "[{\"path\":\"" + work + "/F\",\"keepers\":[\"" + work + "/K\"],\"bytes\":0}]";
  drop_caches_hint();
  start = std::chrono::steady_clock::now();
  const char* answer = engine_remove_folders(session, request.c_str(), 0, nullptr, nullptr);
  const double engine_whole = seconds_since(start);
  std::printf("answer: %s\n", answer != nullptr ? answer : results_last_message(session));
  const double manual =
      time_shell("diff -rq '" + work + "/F2' '" + work + "/K2' && rm -rf '" + work + "/F2'");
  std::printf("prove and remove: engine %.3f s, diff -rq && rm -rf %.3f s, ratio %.2f\n",
              engine_whole, manual, engine_whole / manual);
  results_close(session);
  std::system(("rm -rf '" + work + "'").c_str());
  return 0;
}
