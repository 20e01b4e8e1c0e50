// Disk-space results files for the query tests: a hand-made walk written by the engine's own
// section writer with a fixed scan time, reopened as a results session.
#ifndef VORPANE_TESTS_ENGINE_SPACE_RESULTS_SUPPORT_H_
#define VORPANE_TESTS_ENGINE_SPACE_RESULTS_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/results_store.h"
#include "core/space_store.h"
#include "core/store_format.h"
#include "engine/space_test_support.h"
#include "platform/file_layer.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

struct SessionCloser {
  void operator()(ResultsSession* s) const { results_close(s); }
};
using SessionPtr = std::unique_ptr<ResultsSession, SessionCloser>;

inline std::string read_whole(const std::string& path) {
  auto bytes = platform::read_file_capped(path.c_str(), 1 << 30);
  return bytes ? std::string(bytes.value().begin(), bytes.value().end()) : std::string();
}

inline void write_whole(const std::string& path, const std::string& bytes) {
  const int fd =
      platform::posix_open(path, platform::kOWrOnly | platform::kOCreat | platform::kOTrunc);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::posix_write(fd, bytes.data(), bytes.size()),
            static_cast<std::int64_t>(bytes.size()));
  platform::posix_close(fd);
}

// Writes the disk-space results of a hand-made walk to path, with a fixed scan time and
// duration so that answers are the same on every run. patch may change the file's bytes
// (section_at: the section's offset) before it is opened.
inline SessionPtr write_space_results(const FakeWalk& walk, const std::string& path,
                                      void (*patch)(std::string& bytes,
                                                    std::size_t section_at) = nullptr) {
  Result<SpaceScanResult> r = space_scan(walk.result());
  EXPECT_TRUE(r.ok());
  if (!r.ok()) return nullptr;
  SpaceScanResult result = std::move(r).value();
  StoreInput in;
  in.space = space_section_writer(result);
  EXPECT_EQ(results_store_write(path, in), err::kOk);
  std::string bytes = read_whole(path);
  store_i64(reinterpret_cast<std::uint8_t*>(bytes.data()) + hdr::kGeneratedAt, 1700000000);
  store_u64(reinterpret_cast<std::uint8_t*>(bytes.data()) + hdr::kScanTimeNs, 2500000000);
  if (patch != nullptr) {
    patch(bytes, load_u64(reinterpret_cast<const std::uint8_t*>(bytes.data()) + hdr::kSpace));
  }
  write_whole(path, bytes);
  return SessionPtr(results_open(path.c_str(), nullptr));
}

}  // namespace vorpane::engine

#endif  // VORPANE_TESTS_ENGINE_SPACE_RESULTS_SUPPORT_H_
