// Walker benchmark tool. "make ROOT FILES" generates a tree of FILES empty files (20 per
// folder, folders three levels deep); "walk ROOT THREADS" walks it the way a duplicate scan
// does and prints the files found, the time, the files per second and the peak memory per file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/walker.h"

namespace {

// Folder number f gives the path: f / 2500 picks the a level, f / 50 % 50 the b level and f % 50
// the c level, so folder 2607 is /a001/b02/c07. Files go only into the c folders.
int make_tree(const std::string& root, long files) {
  constexpr long kPerFolder = 20;
  // Rounds up, so 41 files need 3 folders and the last one holds a single file.
  const long folders = (files + kPerFolder - 1) / kPerFolder;
  ::mkdir(root.c_str(), 0755);
  long made = 0;
  for (long f = 0; f < folders; ++f) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "/a%03ld", f / 2500);
    std::string path = root + rel;
    // A parent is made just once, when its first child comes up; its result is not checked because
    // the mkdir of the c folder fails if a parent is missing.
    if (f % 2500 == 0) ::mkdir(path.c_str(), 0755);
    std::snprintf(rel, sizeof rel, "/b%02ld", f / 50 % 50);
    path += rel;
    if (f % 50 == 0) ::mkdir(path.c_str(), 0755);
    std::snprintf(rel, sizeof rel, "/c%02ld", f % 50);
    path += rel;
    // An existing folder fails here too, so ROOT must not already hold a generated tree.
    if (::mkdir(path.c_str(), 0755) != 0) return 1;
    const int dir = ::open(path.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (dir < 0) return 1;
    for (long i = 0; i < kPerFolder && made < files; ++i, ++made) {
      std::snprintf(rel, sizeof rel, "file_%03ld.dat", i);
      const int fd = ::openat(dir, rel, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) return 1;
      ::close(fd);
    }
    ::close(dir);
  }
  std::printf("made %ld files in %ld folders\n", made, folders);
  return 0;
}

// This is the process's high-water mark, which never falls.
long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int walk(const std::string& root, std::uint32_t threads) {
  using vorpane::engine::WalkState;
  // Taken before the walk state exists, so that the later difference leaves out what the process
  // had already used at its peak.
  const long rss_before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  WalkState s;
  s.options.threads = threads;
  s.options.min_size = 0;
  s.options.same_volume = true;
  s.options.skip_library_folders = true;
  s.options.skip_library_packages = true;
  s.options.merge_same_files = true;
  // Collecting runs only after a walk that returned 0, and both are inside the timed span.
  if (vorpane::engine::walk_tree(s, root) != 0 || vorpane::engine::walk_collect(s) != 0) {
    std::fprintf(stderr, "walk failed\n");
    return 1;
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rss_after = peak_rss_kib();
  const double files = static_cast<double>(s.files);
  // Growth of 1024 KiB over 16384 files prints as 64 bytes/file; no files prints 0 instead of
  // dividing by zero.
  std::printf("threads %u: %lu files in %.3f s, %.0f files/s, peak memory %.0f bytes/file\n",
              threads, static_cast<unsigned long>(s.files), secs, files / secs,
              files > 0 ? static_cast<double>(rss_after - rss_before) * 1024.0 / files : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") return make_tree(argv[2], std::atol(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "walk") {
    return walk(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])));
  }
  std::fprintf(stderr, "usage: walk_bench make ROOT FILES | walk_bench walk ROOT THREADS\n");
  return 2;
}
