// Moving 10,000 disk-space items to the Trash: 2,000 folders, each with a subfolder also chosen
// (taken along, never examined), and 6,000 loose files of a generated tree, scanned and named by
// their numbers. Prints seconds for engine_space_trash with a callback that only records (the
// engine's own work), with the shell's Trash callback, and for the removal core alone
// (remove_batch, 200 a batch) trashing the same 8,000 top items of a like tree. The script
// bench/trash_vs_peers.sh sets the Trash in a temporary XDG_DATA_HOME and times `gio trash`.
// Usage: space_trash_bench [BASE] [FOLDERS] [FILES]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/freedesktop/trash.h"
#include "removal/batch.h"
#include "removal/removal_result.h"
#include "session/session.h"
#include "session/space_index.h"
#include "vorpane/engine.h"

namespace {

void write_small(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs("small", f);
    std::fclose(f);
  }
}

// The tree: d<i>/s/f for each folder, and loose files l<k>/f<j> in folders of 1,000. Answers the
// top items (the folders d<i> and the loose files).
std::vector<std::string> make_tree(const std::string& root, int folders, int files) {
  ::mkdir(root.c_str(), 0755);
  std::vector<std::string> top;
  for (int i = 0; i < folders; ++i) {
    const std::string d = root + "/d" + std::to_string(i);
    ::mkdir(d.c_str(), 0755);
    ::mkdir((d + "/s").c_str(), 0755);
    write_small(d + "/s/f");
    top.push_back(d);
  }
  for (int j = 0; j < files; ++j) {
    const std::string l = root + "/l" + std::to_string(j / 1000);
    if (j % 1000 == 0) ::mkdir(l.c_str(), 0755);
    top.push_back(l + "/f" + std::to_string(j));
    write_small(top.back());
  }
  return top;
}

int32_t record_only(void* user, TrashItem* items, uint64_t count, char*, uint64_t) {
  *static_cast<std::uint64_t*>(user) += count;
  for (uint64_t i = 0; i < count; ++i) items[i].moved = 1;
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Scans root, names every folder d<i>, its subfolder and every loose file by number, and times
// engine_space_trash with the callback.
double trash_by_numbers(const std::string& root, int folders, int files, TrashCallback callback,
                        void* user) {
  make_tree(root, folders, files);
  EngineHandle* h = engine_handle_new();
  engine_set_mode(h, ENGINE_MODE_SPACE);
  engine_add_root(h, root.c_str());
  const std::string results = root + ".vps";
  if (engine_run_and_save(h, results.c_str()) != 0) std::fprintf(stderr, "scan failed\n");
  engine_handle_free(h);
  ResultsSession* s = results_open(results.c_str(), nullptr);
  if (s == nullptr) return -1;
  const vorpane::engine::SpaceSection sec = *vorpane::engine::space_section_of(*s);
  std::string request = "{\"items\":[";
  const auto add = [&](const std::string& path) {
    const vorpane::engine::SpaceFound f = vorpane::engine::space_find_path(sec, path);
    if (!f.found) return;
    if (request.back() != '[') request += ",";
    request += std::string("{\"kind\":\"") + (f.is_file ? "file" : "dir") +
               "\",\"id\":" + std::to_string(f.index) + "}";
  };
  for (int i = 0; i < folders; ++i) {
    add(root + "/d" + std::to_string(i) + "/s");
    add(root + "/d" + std::to_string(i));
  }
  for (int j = 0; j < files; ++j)
    add(root + "/l" + std::to_string(j / 1000) + "/f" + std::to_string(j));
  request += "]}";
  const auto start = std::chrono::steady_clock::now();
  const char* answer = engine_space_trash(s, request.c_str(), callback, user);
  const double took = seconds_since(start);
  if (answer == nullptr) std::fprintf(stderr, "refused: %s\n", results_last_message(s));
  results_close(s);
  return took;
}

double core_alone(const std::string& root, int folders, int files) {
  const std::vector<std::string> top = make_tree(root, folders, files);
  vorpane::engine::RemovalResult result;
  std::vector<vorpane::engine::RemovalItem> items;
  for (const std::string& p : top) items.push_back({p, 5});
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < items.size(); i += 200) {
    const std::size_t n = std::min<std::size_t>(200, items.size() - i);
    vorpane::engine::remove_batch({items.data() + i, n}, true, vorpane::platform::trash_callback,
                                  nullptr, result);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : "/tmp/vorpane-space-trash-bench";
  const int folders = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int files = argc > 3 ? std::atoi(argv[3]) : 6000;
  ::mkdir(base.c_str(), 0755);
  std::uint64_t recorded = 0;
  std::printf("engine_space_trash, recording callback: %.3f s\n",
              trash_by_numbers(base + "/r", folders, files, record_only, &recorded));
  std::printf(
      "engine_space_trash, shell Trash: %.3f s\n",
      trash_by_numbers(base + "/t", folders, files, vorpane::platform::trash_callback, nullptr));
  std::printf("removal core alone, shell Trash: %.3f s\n", core_alone(base + "/c", folders, files));
  return 0;
}
