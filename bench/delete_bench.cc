// Benchmark of a permanent delete of selected duplicates, content verification included, against
// `b3sum --num-threads 8` hashing the same files (warm, same run).
//
// The tree: GROUPS groups of two copies, ROOT/a/dNN/gNNNNNN and the same name under ROOT/b (the
// copies, remade before every delete). Sizes are log-uniform from 1 KiB to 1 MiB, and four
// groups hold 96 MiB files (two 64 MiB pieces each), about 3.6 GB in all. The originals are
// generated once from a fixed seed and kept; the tree is scanned once into a results file.
//
// Each run measures, in this order:
//   verify 1 / verify 8   verify_chunk over every chunk of the delete (the survivor and the target
//                         of each group hashed) on 1 and 8 workers; nothing is removed
//   b3sum                 `b3sum --num-threads 8` over the same files
//   delete 8 / delete 1   engine_delete_duplicates keeping the copies under a/, permanently, in a
//                         child process allowed all processors, then only one (copies remade)
// and the medians are printed with their ratios to b3sum.
//
//   delete_bench [--groups N] [--dir PATH] [--runs N] [--keep]
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/duplicate_scan.h"
#include "removal/verify.h"
#include "results/group_views.h"
#include "session/session.h"
#include "vorpane/engine.h"

namespace {

namespace eng = vorpane::engine;
namespace fs = std::filesystem;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string rel_name(std::uint64_t i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "d%02llu/g%06llu", static_cast<unsigned long long>(i % 50),
                static_cast<unsigned long long>(i));
  return buf;
}

void write_file(const std::string& path, const std::vector<char>& pool, std::uint64_t seed,
                std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::uint64_t done = 0;
  std::uint64_t off = (seed * 2654435761u) % (pool.size() / 2);
  while (done < size) {
    const std::uint64_t n = std::min<std::uint64_t>(size - done, pool.size() - off);
    std::vector<char> piece(pool.begin() + static_cast<std::ptrdiff_t>(off),
                            pool.begin() + static_cast<std::ptrdiff_t>(off + n));
    if (done == 0) std::memcpy(piece.data(), &seed, std::min<std::uint64_t>(8, n));
    if (::write(fd, piece.data(), n) != static_cast<ssize_t>(n)) std::perror("write");
    done += n;
    off = 0;
  }
  ::close(fd);
}

std::vector<std::uint64_t> plan_sizes(std::uint64_t groups) {
  std::mt19937_64 rng(16);
  std::uniform_real_distribution<double> u(std::log(1024.0), std::log(1024.0 * 1024.0));
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t i = 0; i < groups; ++i) {
    sizes.push_back(i < 4 ? 96 * kMiB : static_cast<std::uint64_t>(std::exp(u(rng))));
  }
  return sizes;
}

void generate(const std::string& root, const std::vector<std::uint64_t>& sizes) {
  if (fs::exists(root + "/a/.complete")) return;
  fs::remove_all(root);
  std::printf("generating %zu originals under %s/a ...\n", sizes.size(), root.c_str());
  std::fflush(stdout);
  std::vector<char> pool(128 * kMiB);
  std::mt19937_64 rng(7);
  for (std::size_t k = 0; k + 8 <= pool.size(); k += 8) {
    const std::uint64_t v = rng();
    std::memcpy(pool.data() + k, &v, 8);
  }
  for (std::uint64_t i = 0; i < sizes.size(); ++i) {
    const std::string path = root + "/a/" + rel_name(i);
    if (i < 50) fs::create_directories(fs::path(path).parent_path());
    write_file(path, pool, i + 1, sizes[i]);
  }
  std::ofstream(root + "/a/.complete") << "ok\n";
}

// The copies under b/, written afresh (same bytes as the originals).
void make_copies(const std::string& root, std::uint64_t groups) {
  for (std::uint64_t i = 0; i < groups; ++i) {
    const std::string to = root + "/b/" + rel_name(i);
    if (i < 50) fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(root + "/a/" + rel_name(i), to, fs::copy_options::overwrite_existing);
  }
}

void scan_into(const std::string& root, const std::string& results) {
  eng::ScanResult r;
  if (run_duplicate_scan(r, std::vector<std::string>{root}) != 0) std::exit(1);
  auto in = eng::store_input_from_scan(r);
  if (!in.ok() || eng::results_store_write(results, in->input()) != 0) std::exit(1);
  std::printf("scanned: %llu groups, %.2f GB in the groups\n",
              static_cast<unsigned long long>(r.summary.duplicate_groups),
              static_cast<double>(r.summary.space_savings) * 2 / 1e9);
  eng::scan_result_deinit(r);
}

ResultsSession* open_session(const std::string& root, const std::string& results) {
  ResultsSession* s = results_open(results.c_str(), ("[\"" + root + "\"]").c_str());
  if (s == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", results.c_str());
    std::exit(1);
  }
  return s;
}

// Verification alone: every group's copy under b/ as its target, chunk after chunk.
double verify_only(ResultsSession& s, const std::string& root, std::size_t processors) {
  std::vector<eng::GroupTargets> work;
  const std::string under = root + "/b/";
  for (std::uint64_t g = 0; g < s.header.groups.count; ++g) {
    auto ref = eng::read_group(s, g);
    if (!ref) std::exit(1);
    eng::GroupTargets gt;
    gt.group = static_cast<std::uint32_t>(g);
    for (std::uint32_t p = 0; p < ref->count; ++p) {
      auto f = eng::group_file_at(s, ref.value(), p);
      if (f && f->path.starts_with(under)) gt.targets.push_back(p);
    }
    work.push_back(std::move(gt));
  }
  eng::VerifyMap map;
  const double t0 = now_s();
  std::uint64_t complete = 0;
  for (std::size_t begin = 0; begin < work.size();) {
    const std::size_t end = eng::chunk_end(s, work, begin).value();
    if (eng::verify_chunk(s, std::span(work).subspan(begin, end - begin), map, processors) != 0) {
      std::exit(1);
    }
    for (const auto& [path, item] : map) complete += item.complete ? 1 : 0;
    begin = end;
  }
  const double t = now_s() - t0;
  if (complete != 2 * work.size()) {
    std::fprintf(stderr, "verification hashed %llu of %zu files\n",
                 static_cast<unsigned long long>(complete), 2 * work.size());
    std::exit(1);
  }
  return t;
}

double b3sum_time(const std::string& root, std::uint64_t groups) {
  std::vector<std::string> args = {"/usr/bin/b3sum", "--num-threads", "8"};
  for (const char* side : {"/a/", "/b/"}) {
    for (std::uint64_t i = 0; i < groups; ++i) args.push_back(root + side + rel_name(i));
  }
  const double t0 = now_s();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "b3sum failed\n");
    std::exit(1);
  }
  return now_s() - t0;
}

// A permanent delete of every copy under b/ in a child (one processor when single); the seconds
// engine_delete_duplicates took.
double delete_time(const std::string& root, const std::string& results, std::uint64_t groups,
                   bool single) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (single) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(0, &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    ResultsSession* s = open_session(root, results);
    const std::string sel = "{\"rule\":{\"keep\":{\"prefer_under\":[\"" + root + "/a\"]}}}";
    const double t0 = now_s();
    const char* answer = engine_delete_duplicates(s, sel.c_str(), 0, nullptr, nullptr);
    double t = now_s() - t0;
    if (answer == nullptr ||
        std::strstr(answer, ("\"deleted\":" + std::to_string(groups)).c_str()) == nullptr) {
      std::fprintf(stderr, "delete answered %s\n", answer ? answer : results_last_message(s));
      t = -1;
    }
    results_close(s);
    if (::write(fds[1], &t, sizeof t) != sizeof t) std::_Exit(1);
    std::_Exit(0);
  }
  ::close(fds[1]);
  double t = -1;
  if (::read(fds[0], &t, sizeof t) != sizeof t) t = -1;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (t < 0) std::exit(1);
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double load1() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t groups = 10'000;
  int runs = 3;
  bool keep = false;
  std::string dir = (fs::temp_directory_path() / "vorpane-delete-bench").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--groups" && i + 1 < argc) {
      groups = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--groups N] [--dir PATH] [--runs N] [--keep]\n", argv[0]);
      return 2;
    }
  }
  fs::create_directories(dir);
  const std::string root = fs::canonical(dir).string() + "/tree";
  const std::string results = fs::canonical(dir).string() + "/delete_bench.vps";
  // As the application does: each batch of targets set aside is recorded, and synced, first.
  engine_set_aside_journal((fs::canonical(dir).string() + "/set-aside").c_str());
  const std::vector<std::uint64_t> sizes = plan_sizes(groups);
  std::uint64_t bytes = 0;
  for (const std::uint64_t s : sizes) bytes += 2 * s;
  generate(root, sizes);
  make_copies(root, groups);
  scan_into(root, results);
  std::printf("%llu groups of 2 files, %.2f GB hashed per verification\n",
              static_cast<unsigned long long>(groups), static_cast<double>(bytes) / 1e9);
  (void)b3sum_time(root, groups);  // warm

  std::vector<double> v1, v8, b3, d8, d1, loads;
  for (int r = 0; r < runs; ++r) {
    loads.push_back(load1());
    ResultsSession* s = open_session(root, results);
    v1.push_back(verify_only(*s, root, 1));
    v8.push_back(verify_only(*s, root, 8));
    results_close(s);
    b3.push_back(b3sum_time(root, groups));
    d8.push_back(delete_time(root, results, groups, false));
    make_copies(root, groups);
    d1.push_back(delete_time(root, results, groups, true));
    make_copies(root, groups);
    std::printf(
        "run %d: verify 1 %.3f  verify 8 %.3f  b3sum %.3f  delete 8 %.3f  delete 1 %.3f"
        "  (load %.1f)\n",
        r + 1, v1.back(), v8.back(), b3.back(), d8.back(), d1.back(), loads.back());
    std::fflush(stdout);
  }
  const double b = median(b3);
  std::printf("\nmedians of %d runs (load average seen %.1f to %.1f)\n", runs,
              *std::min_element(loads.begin(), loads.end()),
              *std::max_element(loads.begin(), loads.end()));
  std::printf("  b3sum --num-threads 8   %8.3f s\n", b);
  const struct {
    const char* name;
    const std::vector<double>& v;
  } rows[] = {{"verify, 8 workers", v8},
              {"verify, 1 worker", v1},
              {"delete, 8 processors", d8},
              {"delete, 1 processor", d1}};
  for (const auto& row : rows) {
    const double m = median(row.v);
    std::printf("  %-22s %8.3f s   / b3sum %.2f (goal <= 1.5 for verification)\n", row.name, m,
                m / b);
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}
