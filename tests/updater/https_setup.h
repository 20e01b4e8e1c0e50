// What the updater's network tests share: the loopback server's CA trusted in addition to the
// system's (certificate and host checks stay on), no proxy from the environment, and a URL on
// which nothing listens.
#ifndef VORPANE_TESTS_UPDATER_HTTPS_SETUP_H_
#define VORPANE_TESTS_UPDATER_HTTPS_SETUP_H_

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/https_server.h"
#include "support/temp_tree.h"
#include "updater/env_guard.h"
#include "updater/release/builder.h"
#include "updater/release/evaluate.h"
#include "updater/release/http.h"
#include "updater/release/installer_file.h"

namespace vorpane::updater {

// The platform key a check on this machine looks up without a packaging kind: "linux-<arch>".
inline std::string machine_platform() {
  return std::string(kPlatformTarget) + "-" + machine_architecture();
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) ::unsetenv(name);
    // Installers are written below a private folder of the test.
    ::setenv("XDG_CACHE_HOME", private_.root().c_str(), 1);
    static const bool trusted = [] {
      vorpane::testing::TempTree dir{vorpane::testing::TreeEntry::text(
          "ca.pem", vorpane::testing::test_certificates().ca_pem)};
      return http_trust_extra_ca_file(dir.path("ca.pem")).ok();
    }();
    ASSERT_TRUE(trusted);
  }

  // The folder downloads write installers to.
  static std::string installers() { return installer_folder(); }

  // An https URL on a loopback port that was just free.
  static std::string unreachable_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  }

 private:
  static constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                    "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                    "no_proxy",    "NO_PROXY"};
  EnvGuard proxies_{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",   "all_proxy",
                    "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "XDG_CACHE_HOME"};
  vorpane::testing::TempTree private_;
};

// A loopback port that takes connections (the system completes them) but never answers: a TLS
// handshake with it never starts.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vorpane::updater

#endif  // VORPANE_TESTS_UPDATER_HTTPS_SETUP_H_
