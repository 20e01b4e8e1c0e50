// The updater's installer download and signature check, for bench/updater_download_vs_peers.sh.
//
//   updater_download_bench download URL CA_PEM KEY_PUB SIGNATURE VERSION
//     downloads URL with download_artifact (certificate checks on, CA_PEM trusted besides the
//     system's) and verifies it against the minisign key and signature files;
//   updater_download_bench verify FILE KEY_PUB SIGNATURE VERSION
//     reads FILE into memory, then times the signature check alone.
// Each prints its seconds, the bytes, the chunk callbacks per GiB and the peak resident memory
// of the process against the installer's size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "updater/updater/base64.h"
#include "updater/updater/download.h"
#include "updater/updater/http.h"
#include "updater/updater/signature.h"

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
    if (auto e = vorpane::updater::http_trust_extra_ca_file(argv[3])) {
      std::fprintf(stderr, "%s\n", e->c_str());
      return 1;
    }
    Update update = make_update(argv[4], argv[5], argv[6]);
    auto url = vorpane::updater::url_parse(argv[2]);
    if (!url) {
      std::fprintf(stderr, "not a URL: %s\n", url.error().message.c_str());
      return 1;
    }
    update.download_url = *url;
    uint64_t chunks = 0;
    const auto start = Clock::now();
    auto bytes = vorpane::updater::download_artifact(
        update, [&](size_t, std::optional<uint64_t>) { ++chunks; }, nullptr);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (!bytes) {
      std::fprintf(stderr, "%s\n", vorpane::updater::updater_error_display(bytes.error()).c_str());
      return 1;
    }
    report("download and verify", took.count(), bytes->size(), chunks);
    return 0;
  }
  if (mode == "verify" && argc == 6) {
    const std::string bytes = read_file(argv[2]);
    const Update update = make_update(argv[3], argv[4], argv[5]);
    const auto start = Clock::now();
    auto e = vorpane::updater::verify_artifact_signature(update, bytes);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (e) {
      std::fprintf(stderr, "%s\n", vorpane::updater::updater_error_display(*e).c_str());
      return 1;
    }
    report("signature check", took.count(), bytes.size(), 0);
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s download URL CA_PEM KEY_PUB SIGNATURE VERSION\n"
               "       %s verify FILE KEY_PUB SIGNATURE VERSION\n",
               argv[0], argv[0]);
  return 2;
}
