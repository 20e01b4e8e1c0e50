// Removing 100,000 small files through the engine's batch removal, to the Trash (through the
// shell's Trash callback, 200 paths a batch) and permanently. Prints seconds for each; the
// script bench/trash_vs_peers.sh times `gio trash` and `rm` on the same kind of tree.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/freedesktop/trash.h"
#include "removal/batch.h"

namespace {

std::vector<std::string> make_files(const std::string& dir, int count) {
  ::mkdir(dir.c_str(), 0755);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string sub = dir + "/d" + std::to_string(i / 1000);
    if (i % 1000 == 0) ::mkdir(sub.c_str(), 0755);
    paths.push_back(sub + "/f" + std::to_string(i));
    if (FILE* f = std::fopen(paths.back().c_str(), "w")) {
      std::fputs("small", f);
      std::fclose(f);
    }
  }
  return paths;
}

double remove_all(const std::vector<std::string>& paths, bool trash) {
  using vorpane::engine::RemovalItem;
  vorpane::engine::RemovalResult result;
  std::vector<RemovalItem> items;
  for (const std::string& p : paths) items.push_back({p, 5});
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < items.size(); i += 200) {
    const std::size_t n = std::min<std::size_t>(200, items.size() - i);
    vorpane::engine::remove_batch({items.data() + i, n}, trash, vorpane::platform::trash_callback,
                                  nullptr, result);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.deleted != paths.size())
    std::fprintf(stderr, "only %llu removed\n", static_cast<unsigned long long>(result.deleted));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : "/tmp/vorpane-trash-bench";
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  ::mkdir(base.c_str(), 0755);
  std::printf("engine to the Trash: %.2f s\n", remove_all(make_files(base + "/t", count), true));
  std::printf("engine permanently: %.2f s\n", remove_all(make_files(base + "/p", count), false));
  return 0;
}
