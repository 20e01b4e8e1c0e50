// Logging: Info by default, the updater's Debug messages kept, UTC times, file and rotation.
#include "util/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_tree.h"

namespace vorpane::shell {
namespace {

using vorpane::testing::file_contents;

TEST(Logging, LevelsTargetsAndUtcTimes) {
  vorpane::testing::TempTree tree;
  setup_logging(tree.root(), /*to_stdout=*/false);
  spdlog::debug("framework detail");
  spdlog::info("window opened");
  spdlog::get(kUpdaterLogger)->debug("checking the endpoint");
  flush_logs();
  const std::string log = file_contents(std::filesystem::path(tree.root()) / "vorpane.log");
  EXPECT_EQ(log.find("framework detail"), std::string::npos);
  EXPECT_NE(log.find("[vorpane][info] window opened"), std::string::npos) << log;
  EXPECT_NE(log.find("[mw-updater][debug] checking the endpoint"), std::string::npos) << log;
  // UTC: the time ends with Z.
  EXPECT_EQ(log.substr(0, 1), "[");
  EXPECT_EQ(log.substr(24, 1), "Z") << log;

  // Rotation at 1,000,000 bytes keeps two older files.
  const std::string line(1000, 'x');
  for (int i = 0; i < 3100; ++i) spdlog::info(line);
  flush_logs();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(tree.root()) / "vorpane.1.log"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(tree.root()) / "vorpane.2.log"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(tree.root()) / "vorpane.3.log"));
  EXPECT_LE(std::filesystem::file_size(std::filesystem::path(tree.root()) / "vorpane.1.log"),
            kLogFileBytes);
  // Leave a quiet default logger for the other tests of this binary.
  spdlog::drop(kUpdaterLogger);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
}

}  // namespace
}  // namespace vorpane::shell
