// The updater against a hostile or broken update server on the loopback: a manifest without
// end, servers that stall or trickle, an announced length with no body, a manifest that would
// fill the log or carries a password. Each row asserts what stays bounded: memory, time, the
// log, and what is on disk.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/https_server.h"
#include "support/temp_tree.h"
#include "updater/config/base64.h"
#include "updater/https_setup.h"
#include "updater/log_capture.h"
#include "updater/minisign_key.h"
#include "updater/peak_memory.h"
#include "updater/release/check.h"
#include "updater/release/download.h"
#include "util/logging.h"
#include "util/utf8.h"

namespace vorpane::updater {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using vorpane::testing::ScriptedAnswer;
using vorpane::testing::TestServer;

// Limits small enough for a test (and loose enough for a busy machine): five seconds to
// connect, a second without progress, four for a whole check.
TransferLimits small_limits() {
  TransferLimits l;
  l.connect = milliseconds(5000);
  l.stall = seconds(1);
  l.check = milliseconds(4000);
  return l;
}

// Time bounds only say "ends, and not before its limit": a busy machine may be slow to notice.
constexpr seconds kEndsWithin{60};

Updater make_updater(const std::string& endpoint) {
  Updater u;
  u.endpoints.push_back(*url_parse(endpoint));
  u.current_version = *semver_parse("1.0.0");
  u.arch = "x86_64";
  u.config.channel = "stable";
  u.state = std::make_shared<StateStore>();
  u.limits = small_limits();
  return u;
}

std::string check_outcome(const Updater& u) {
  auto r = updater_check(u);
  if (!r) return error_message(r.error());
  return *r ? "update " + (*r)->version : "no update";
}

ScriptedAnswer json(std::vector<std::string> pieces) {
  return ScriptedAnswer{200, {{"Content-Type", "application/json"}}, std::move(pieces)};
}

const std::string kOpening = R"({"version":"1.4.0","notes":")";

class HostileServer : public HttpsTest {};

TEST_F(HostileServer, AManifestPastTheCapIsRefusedWithMemoryFlat) {
  const std::string block(64 * 1024, 'x');
  const struct {
    const char* name;
    ScriptedAnswer answer;
  } cases[] = {
      {"a body without end", json({kOpening, block}).without_length().endless()},
      {"an announced length past the cap",
       ScriptedAnswer{200, {{"Content-Length", "104857600"}}, {kOpening}}.held()},
  };
  for (const auto& c : cases) {
    TestServer server;
    server.answer("/latest", c.answer);
    const PeakMemory memory;
    const auto start = std::chrono::steady_clock::now();
    Updater u = make_updater(server.url("/latest"));
    u.limits.check = kEndsWithin;  // the cap, not the time limit, ends these
    const std::string outcome = check_outcome(u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kEndsWithin) << c.name;
    EXPECT_NE(outcome.find("is larger than 4 MiB"), std::string::npos) << c.name << ": " << outcome;
    EXPECT_LT(memory.rise_mib(), 48u) << c.name;
  }
}

TEST_F(HostileServer, StalledAndTricklingServersEndWithinTheLimits) {
  MinisignKey key;
  const SilentListener silent;
  TestServer server;
  server.answer("/stalled", json({"{}"}).stalled(milliseconds(60'000)));
  // Two bytes a second, far below the least speed.
  server.answer("/trickle",
                json({kOpening, "x"}).without_length().paced(milliseconds(500)).endless());
  // A body without end, too slow to end within the check's limit. The rows that read it allow a
  // long stall, so that only a time limit ends them, however slowly a busy machine serves it.
  server.answer(
      "/slow",
      json({kOpening, std::string(2048, 'x')}).without_length().paced(milliseconds(100)).endless());
  server.answer(
      "/setup.exe",
      ScriptedAnswer(200, {}, {"M", "Z"}).without_length().paced(milliseconds(1000)).held());
  const struct {
    const char* name;
    std::string url;
    bool download;
    std::optional<milliseconds> timeout;
    milliseconds at_least;
    seconds stall = seconds(1);
  } cases[] = {
      {"TLS made, no answer", server.url("/stalled"), false, std::nullopt, milliseconds(900)},
      {"TLS never started", silent.url("/latest"), false, std::nullopt, milliseconds(900)},
      {"a trickled manifest", server.url("/trickle"), false, std::nullopt, milliseconds(900)},
      {"a check past its whole limit", server.url("/slow"), false, std::nullopt, milliseconds(3900),
       seconds(30)},
      {"a configured timeout holds", server.url("/slow"), false, milliseconds(1500),
       milliseconds(1400), seconds(30)},
      {"a trickled installer", server.url("/setup.exe"), true, std::nullopt, milliseconds(900)},
      {"an installer from a server that never starts TLS", silent.url("/setup.exe"), true,
       std::nullopt, milliseconds(900)},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    if (c.download) {
      Update update;
      update.version = "1.4.0";
      update.download_url = *url_parse(c.url);
      update.signature = base64_encode(key.signature_file("MZ", "version:1.4.0"));
      update.config.pubkey = key.configured();
      update.limits = small_limits();
      auto r = download_artifact(update, nullptr, nullptr);
      outcome = r ? "downloaded" : error_message(r.error());
      EXPECT_TRUE(std::filesystem::is_empty(installers())) << c.name;
    } else {
      Updater u = make_updater(c.url);
      u.timeout = c.timeout;
      u.limits.stall = c.stall;
      outcome = check_outcome(u);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.at_least) << c.name << ": " << outcome;
    EXPECT_LT(took, kEndsWithin) << c.name << ": " << outcome;
    EXPECT_NE(outcome.find("error"), std::string::npos) << c.name << ": " << outcome;
  }
}

// A redirect announcing a gigabyte and sending its body fast enough for the least speed counts
// toward the download's bound like the installer's own answer does.
TEST_F(HostileServer, ARedirectsSlowBodyEndsWithinTheDownloadBound) {
  MinisignKey key;
  TestServer server;
  server.answer("/setup.exe", ScriptedAnswer(200, {}, {"MZ"}));
  server.answer("/moved",
                ScriptedAnswer(
                    302, {{"Location", server.url("/setup.exe")}, {"Content-Length", "1000000000"}},
                    {std::string(512, 'r')})
                    .paced(milliseconds(100))
                    .endless());
  Update update;
  update.version = "1.4.0";
  update.download_url = *url_parse(server.url("/moved"));
  update.signature = base64_encode(key.signature_file("MZ", "version:1.4.0"));
  update.config.pubkey = key.configured();
  update.limits = small_limits();
  update.limits.download_margin = milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  auto r = download_artifact(update, nullptr, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r ? "downloaded" : error_message(r.error()),
            "the download did not finish within 1.5 seconds and was stopped; the part already "
            "downloaded was deleted");
  EXPECT_GE(took, milliseconds(1400));
  EXPECT_LT(took, kEndsWithin);
  EXPECT_TRUE(std::filesystem::is_empty(installers()));
}

TEST_F(HostileServer, DownloadMemoryFollowsTheBytesReceivedIntoAPrivateFile) {
  MinisignKey key;
  TestServer server;
  // A gigabyte announced, nothing sent.
  server.answer("/announced", ScriptedAnswer{200, {{"Content-Length", "1073741824"}}, {}}.held());
  const std::string body(3u << 20, 'b');
  server.answer("/setup.exe",
                ScriptedAnswer{200, {}, {body.substr(0, 1u << 20), body.substr(1u << 20)}});
  Update update;
  update.version = "1.4.0";
  update.signature = base64_encode(key.signature_file(body, "version:1.4.0"));
  update.config.pubkey = key.configured();
  update.limits = small_limits();

  update.download_url = *url_parse(server.url("/announced"));
  const PeakMemory memory;
  auto refused = download_artifact(update, nullptr, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_LT(memory.rise_mib(), 48u);
  EXPECT_TRUE(std::filesystem::is_empty(installers()));

  // While the body arrives it is in a file of its own (0600, in a 0700 folder) as long as the
  // bytes received so far.
  update.download_url = *url_parse(server.url("/setup.exe"));
  uint64_t received = 0;
  std::vector<std::string> seen;
  auto file = download_artifact(
      update,
      [&](size_t length, std::optional<uint64_t>) {
        struct stat folder {};
        ::stat(installers().c_str(), &folder);
        for (const auto& e : std::filesystem::directory_iterator(installers())) {
          struct stat st {};
          ::lstat(e.path().c_str(), &st);
          seen.push_back(std::to_string(st.st_mode & 0777) + " " + std::to_string(st.st_size) +
                         " in " + std::to_string(folder.st_mode & 0777));
        }
        received += length;
      },
      nullptr);
  ASSERT_TRUE(file.ok()) << error_message(file.error());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "384 0 in 448");  // 0600 and 0700
  EXPECT_EQ(file->size(), body.size());
  EXPECT_TRUE(file->bytes() == body);
  EXPECT_EQ(std::filesystem::path(file->path()).parent_path(), installers());
}

using vorpane::testing::file_contents;

TEST_F(HostileServer, TheLogKeepsABoundedMaskedExcerptInPrivateFiles) {
  vorpane::testing::TempTree logs;
  spdlog::drop(shell::kUpdaterLogger);
  shell::setup_logging(logs.root(), /*to_stdout=*/false);
  TestServer server;
  const std::string port = std::to_string(server.port());
  // A manifest just under the cap that does not read (its version is no version), and one whose
  // download URL carries a password.
  const std::string junk = R"({"version":"1.2.3é","notes":")" + std::string(3u << 20, 'j') + "\"}";
  const std::string with_password =
      R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://ops:s3cret@127.0.0.1:)" +
      port + R"(/setup.exe","signature":"s"}}})";
  server.answer("/junk", json({junk}));
  server.answer("/secret", json({with_password}));
  // What is read is under test here, not the time limits: a 3 MiB answer read by a sanitizer
  // build on a busy machine may take longer than the small limits allow.
  Updater junk_check = make_updater(server.url("/junk"));
  junk_check.limits.check = kEndsWithin;
  junk_check.limits.stall = kEndsWithin;
  const std::string junk_outcome = check_outcome(junk_check);
  EXPECT_NE(junk_outcome.find("unexpected character 'é'"), std::string::npos) << junk_outcome;
  EXPECT_EQ(check_outcome(make_updater("https://ops:s3cret@127.0.0.1:" + port + "/secret")),
            "update 1.4.0");
  spdlog::default_logger()->info("{}", std::string(200'000, 'z') + " \xC3");
  shell::flush_logs();

  const std::string log = file_contents(logs.path("vorpane.log"));
  EXPECT_LT(log.size(), 64u * 1024) << log.substr(0, 2000);
  EXPECT_NE(log.find("update response: {"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("https://ops:***@127.0.0.1"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(shell::repair_utf8(log), log);
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(logs.path("vorpane.log").c_str(), &file), 0);
  ASSERT_EQ(::stat(logs.root().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  spdlog::drop(shell::kUpdaterLogger);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
}

}  // namespace
}  // namespace vorpane::updater
