// The loopback test server as a program, for scripts: serves the files of a folder over HTTPS
// (or plain HTTP with --http) on 127.0.0.1, writes the CA that signed its certificate to a PEM
// file, prints "port N" once it listens, and stops when its standard input closes. With --pace
// it waits MS milliseconds after each 64 KiB piece of a file, so a download takes a while.
//
//   vorpane-test-server --root FOLDER --ca-out FILE [--http] [--pace MS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/https_server.h"

int main(int argc, char** argv) {
  using vorpane::testing::TestServer;
  std::string root, ca_out;
  bool http = false;
  long pace_ms = 0;
  auto usage = [&] {
    std::fprintf(stderr, "usage: %s --root FOLDER --ca-out FILE [--http] [--pace MS]\n", argv[0]);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else if (std::strcmp(argv[i], "--ca-out") == 0 && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (std::strcmp(argv[i], "--http") == 0) {
      http = true;
    } else if (std::strcmp(argv[i], "--pace") == 0 && i + 1 < argc) {
      char* end = nullptr;
      pace_ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || pace_ms < 0) return usage();
    } else {
      return usage();
    }
  }
  if (root.empty() || (ca_out.empty() && !http)) return usage();
  if (!http) {
    std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
    out << vorpane::testing::test_certificates().ca_pem;
    if (!out.flush()) {
      std::fprintf(stderr, "could not write %s\n", ca_out.c_str());
      return 1;
    }
  }
  TestServer server(http ? TestServer::Transport::kHttp : TestServer::Transport::kHttps);
  server.serve_folder(root, std::chrono::milliseconds(pace_ms));
  std::printf("port %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
