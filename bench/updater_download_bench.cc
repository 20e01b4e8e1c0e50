// The updater's installer download and signature check, for bench/updater_download_vs_peers.sh.
//
//   updater_download_bench download URL CA_PEM KEY_PUB SIGNATURE VERSION
//     downloads URL with download_artifact (certificate checks on, CA_PEM trusted besides the
//     system's) and verifies it against the minisign key and signature files;
//   updater_download_bench verify FILE KEY_PUB SIGNATURE VERSION [RUNS]
//     reads FILE into memory laid out as a download leaves it, then times the signature check
//     alone on those bytes RUNS times (5 unless given) and prints the median as
//     "median seconds: S". Only the check is timed: reading the installer into memory first is
//     not part of the check (a download has the bytes already), and `minisign -Vm`, which
//     hashes the file as it reads it into a small buffer, has no such step either. Timing this
//     mode as a whole process would count that 1 GiB read and the page faults of its buffer
//     against the check; timing the bytes through a mapping of the file instead would hash from
//     page-cache pages, which is not what the check reads after a download.
// Each prints its seconds, the bytes, the chunk callbacks per GiB and the peak resident memory
// of the process against the installer's size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "updater/config/base64.h"
#include "updater/release/download.h"
#include "updater/release/http.h"
#include "updater/release/memory.h"
#include "updater/release/signature.h"

namespace {

using vorpane::updater::Update;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  in.seekg(0, std::ios::end);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The file's bytes in memory of the process's own, prepared as the download prepares its body
// buffer.
struct Installer {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view bytes() const { return {data.get(), size}; }
};

Installer load_installer(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  Installer out{std::make_unique_for_overwrite<char[]>(static_cast<size_t>(st.st_size) + 1),
                static_cast<size_t>(st.st_size)};
  vorpane::updater::prepare_fill(out.data.get(), out.size + 1);
  size_t done = 0;
  while (done < out.size) {
    const ssize_t n = ::read(fd, out.data.get() + done, out.size - done);
    if (n <= 0) {
      std::fprintf(stderr, "cannot read %s\n", path);
      std::exit(1);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return out;
}

Update make_update(const char* key, const char* signature, const char* version) {
  Update u;
  u.version = version;
  u.config.pubkey = vorpane::updater::base64_encode(read_file(key));
  u.signature = vorpane::updater::base64_encode(read_file(signature));
  return u;
}

void report(const char* what, double seconds, uint64_t bytes, uint64_t chunks) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
  const double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
  std::printf("%s: %.3f s for %llu bytes (%.1f MiB/s)\n", what, seconds,
              static_cast<unsigned long long>(bytes),
              static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds);
  if (chunks != 0)
    std::printf("chunk callbacks: %llu (%.0f per GiB)\n", static_cast<unsigned long long>(chunks),
                chunks / gib);
  std::printf("peak resident memory: %.1f MiB (%.3f times the installer)\n", peak / 1048576.0,
              bytes != 0 ? peak / static_cast<double>(bytes) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "download" && argc == 7) {
    if (auto trusted = vorpane::updater::http_trust_extra_ca_file(argv[3]); !trusted) {
      std::fprintf(stderr, "%s\n", error_message(trusted.error()).c_str());
      return 1;
    }
    Update update = make_update(argv[4], argv[5], argv[6]);
    auto url = vorpane::updater::url_parse(argv[2]);
    if (!url) {
      std::fprintf(stderr, "not a URL: %s\n", error_message(url.error()).c_str());
      return 1;
    }
    update.download_url = *url;
    uint64_t chunks = 0;
    const auto start = Clock::now();
    auto bytes = vorpane::updater::download_artifact(
        update, [&](size_t, std::optional<uint64_t>) { ++chunks; }, nullptr);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (!bytes) {
      std::fprintf(stderr, "%s\n", vorpane::updater::error_message(bytes.error()).c_str());
      return 1;
    }
    report("download and verify", took.count(), bytes->size(), chunks);
    return 0;
  }
  if (mode == "verify" && (argc == 6 || argc == 7)) {
    const int runs = argc == 7 ? std::max(1, std::atoi(argv[6])) : 5;
    const Installer installer = load_installer(argv[2]);
    const std::string_view bytes = installer.bytes();
    const Update update = make_update(argv[3], argv[4], argv[5]);
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
      const auto start = Clock::now();
      auto verified = vorpane::updater::verify_artifact_signature(update, bytes);
      const std::chrono::duration<double> took = Clock::now() - start;
      if (!verified) {
        std::fprintf(stderr, "%s\n", vorpane::updater::error_message(verified.error()).c_str());
        return 1;
      }
      seconds.push_back(took.count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median =
        runs % 2 == 1 ? seconds[runs / 2] : (seconds[runs / 2 - 1] + seconds[runs / 2]) / 2.0;
    report("signature check (median)", median, bytes.size(), 0);
    std::printf("median seconds: %.6f\n", median);
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s download URL CA_PEM KEY_PUB SIGNATURE VERSION\n"
               "       %s verify FILE KEY_PUB SIGNATURE VERSION [RUNS]\n",
               argv[0], argv[0]);
  return 2;
}
