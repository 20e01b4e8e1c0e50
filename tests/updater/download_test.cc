// Downloading the installer from the loopback HTTPS server: the callbacks and the size limit,
// status and transport failures, the request's headers and credentials, redirects, the time
// limit, the warning for plain http, and the signature check before the bytes are returned.
#include "updater/release/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>

#include "support/https_server.h"
#include "support/temp_tree.h"
#include "updater/config/base64.h"
#include "updater/https_setup.h"
#include "updater/log_capture.h"
#include "updater/minisign_key.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::ScriptedAnswer;
using vorpane::testing::TestServer;

Update make_update(const std::string& url, std::string_view signed_bytes, const MinisignKey& key) {
  Update u;
  u.version = "1.4.0";
  u.download_url = *url_parse(url);
  u.signature = base64_encode(key.signature_file(signed_bytes, "version:1.4.0"));
  u.config.pubkey = key.configured();
  return u;
}

// What the callbacks saw and how the download ended, as one line.
std::string run(const Update& update) {
  std::string seen;
  auto result = download_artifact(
      update,
      [&](size_t length, std::optional<uint64_t> announced) {
        seen += "chunk " + std::to_string(length) + "/" +
                (announced ? std::to_string(*announced) : "none") + ", ";
      },
      [&] { seen += "finish, "; });
  if (result) return seen + "ok " + std::to_string(result->size());
  if (std::holds_alternative<UpdaterError::HttpClient>(result.error().value)) {
    return seen + "HttpClient";
  }
  return seen + error_message(result.error());
}

class Download : public HttpsTest {
 protected:
  MinisignKey key_;
};

TEST_F(Download, ReportsChunksUnderTheLimitAndVerifies) {
  const std::string a40(40, 'a'), b100(100, 'b'), c101(101, 'c'), d150(150, 'd');
  const struct {
    const char* name;
    ScriptedAnswer answer;
    uint64_t limit;
    std::string signed_bytes;
    std::string expected;
  } cases[] = {
      {"no body", ScriptedAnswer(200), 100, "", "finish, ok 0"},
      {"length equal to the limit", ScriptedAnswer{200, {}, {b100}}, 100, b100,
       "chunk 100/100, finish, ok 100"},
      {"announced length over the limit", ScriptedAnswer{200, {}, {c101}}, 100, c101,
       "the update is 101 bytes, over the configured limit of 100 bytes; refusing to buffer it"},
      {"limit crossed in the third chunk",
       ScriptedAnswer(200, {}, {a40, a40, a40}).without_length(), 100, a40 + a40 + a40,
       "chunk 40/none, chunk 40/none, the update is 120 bytes, over the configured limit of 100 "
       "bytes; refusing to buffer it"},
      {"no limit", ScriptedAnswer{200, {}, {d150}}, 0, d150, "chunk 150/150, finish, ok 150"},
      {"a length with a plus sign",
       ScriptedAnswer{200, {{"Content-Length", "+42"}}, {std::string(42, 'p')}}, 100,
       std::string(42, 'p'), "chunk 42/42, finish, ok 42"},
      {"404", ScriptedAnswer{404, {}, {"gone"}}, 100, "",
       "`Download request failed with status: 404 Not Found`"},
      {"a status without a phrase", ScriptedAnswer(599), 100, "",
       "`Download request failed with status: 599 <unknown status code>`"},
      {"a connection dropped in the body", ScriptedAnswer(200, {}, {a40, a40}).dropped_after(1),
       100, a40 + a40, "chunk 40/80, HttpClient"},
      // libcurl refuses these lengths outright, where "no announced length" would go on.
      {"a length that is not a number", ScriptedAnswer{200, {{"Content-Length", "abc"}}, {a40}},
       100, a40, "HttpClient"},
      {"a negative length", ScriptedAnswer{200, {{"Content-Length", "-1"}}, {a40}}, 100, a40,
       "HttpClient"},
      {"a lone plus sign", ScriptedAnswer{200, {{"Content-Length", "+"}}, {a40}}, 100, a40,
       "HttpClient"},
      {"an empty length", ScriptedAnswer{200, {{"Content-Length", ""}}, {a40}}, 100, a40,
       "HttpClient"},
      {"bytes that differ from the signed ones", ScriptedAnswer{200, {}, {a40}}, 100, b100,
       "chunk 40/40, finish, The signature verification failed"},
  };
  for (const auto& c : cases) {
    TestServer server;
    server.answer("/setup.exe", c.answer);
    Update update = make_update(server.url("/setup.exe"), c.signed_bytes, key_);
    update.config.max_artifact_size = c.limit;
    EXPECT_EQ(run(update), c.expected) << c.name;
  }
}

// A body of several megabytes goes into a buffer reserved from the announced length and set up
// before the first chunk: every byte must arrive in order, in chunks the transport chose.
TEST_F(Download, KeepsALargeBodyWholeInTheReservedBuffer) {
  std::mt19937_64 random(46);
  std::string body(12u << 20, '\0');
  for (char& c : body) c = static_cast<char>(random());
  TestServer server;
  server.answer("/setup.exe",
                ScriptedAnswer{200, {}, {body.substr(0, 5u << 20), body.substr(5u << 20)}});
  const Update update = make_update(server.url("/setup.exe"), body, key_);
  uint64_t received = 0;
  size_t chunks = 0;
  int finished = 0;
  auto result = download_artifact(
      update,
      [&](size_t length, std::optional<uint64_t> announced) {
        received += length;
        ++chunks;
        EXPECT_EQ(announced, body.size());
      },
      [&] { ++finished; });
  ASSERT_TRUE(result.ok()) << error_message(result.error());
  EXPECT_TRUE(result->bytes() == body)
      << "the body came back as " << result->size() << " other bytes";
  EXPECT_EQ(received, body.size());
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(finished, 1);
}

TEST_F(Download, SendsCredentialsAsAuthorizationAndOnlyTheHeadersGiven) {
  TestServer server;
  server.answer("/setup.exe", ScriptedAnswer{200, {}, {"MZ"}});
  const std::string port = std::to_string(server.port());
  const struct {
    std::string url;
    HeaderMap headers;
    std::optional<std::string> authorization;
    std::set<std::string> names;
  } cases[] = {
      {"https://ops:p%40ss%3Aword@127.0.0.1:" + port + "/setup.exe",
       {},
       "Basic " + base64_encode("ops:p@ss:word"),
       {"Host", "User-Agent", "Accept", "Authorization"}},
      {"https://ops@127.0.0.1:" + port + "/setup.exe",
       {},
       "Basic " + base64_encode("ops:"),
       {"Host", "User-Agent", "Accept", "Authorization"}},
      {server.url("/setup.exe"), {}, std::nullopt, {"Host", "User-Agent", "Accept"}},
      {server.url("/setup.exe"),
       {{"Accept", "*/*"}, {"X-Seat", "a"}, {"X-Seat", "b"}},
       std::nullopt,
       {"Host", "User-Agent", "Accept", "X-Seat"}},
  };
  for (const auto& c : cases) {
    Update update = make_update(c.url, "MZ", key_);
    update.headers = c.headers;
    EXPECT_EQ(run(update), "chunk 2/2, finish, ok 2") << c.url;
    const auto request = server.requests().back();
    EXPECT_EQ(request.target, "/setup.exe");
    EXPECT_EQ(request.header("Authorization"), c.authorization) << c.url;
    std::set<std::string> names;
    for (const auto& h : request.headers) names.insert(h.first);
    EXPECT_EQ(names, c.names) << c.url;
    EXPECT_EQ(request.header("User-Agent"), "mw-updater/0.1.0");
    EXPECT_EQ(request.header("Accept"), c.headers.empty() ? "application/octet-stream" : "*/*");
  }
  int seats = 0;
  const auto last = server.requests().back();
  for (const auto& h : last.headers) seats += h.first == "X-Seat";
  EXPECT_EQ(seats, 2);
}

TEST_F(Download, RefusesBadHeadersAndOtherSchemesBeforeAnyRequest) {
  TestServer server;
  const struct {
    std::string url;
    HeaderMap headers;
    std::string expected;
  } cases[] = {
      {server.url("/a"), {{"Bad Name", "v"}}, "invalid HTTP header name"},
      {server.url("/a"), {{"", "v"}}, "invalid HTTP header name"},
      {server.url("/a"), {{"X-A", "one\r\nX-B: two"}}, "failed to parse header value"},
      {server.url("/a"), {{"X-A", std::string("a\0b", 3)}}, "failed to parse header value"},
      {server.url("/a"), {{"X-A", "a\nb"}}, "failed to parse header value"},
      {"file:///etc/hostname", {}, "HttpClient"},
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/a", {}, "HttpClient"},
  };
  for (const auto& c : cases) {
    Update update = make_update(c.url, "", key_);
    update.headers = c.headers;
    EXPECT_EQ(run(update), c.expected) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, FollowsRedirectsOnlyToHttpsAndKeepsCredentialsAtHome) {
  TestServer server;
  TestServer plain(TestServer::Transport::kHttp);
  plain.answer("/setup.exe", ScriptedAnswer{200, {}, {"MZ"}});
  server.answer("/setup.exe", ScriptedAnswer{200, {}, {"MZ"}});
  server.answer("/same", ScriptedAnswer(302, {{"Location", "/setup.exe"}}));
  server.answer("/other-host",
                ScriptedAnswer(307, {{"Location", server.url("/setup.exe", "localhost")}}));
  server.answer("/to-http", ScriptedAnswer(301, {{"Location", plain.url("/setup.exe")}}));
  server.answer("/loop", ScriptedAnswer(302, {{"Location", "/loop"}}));
  const std::string home = "https://ops:pw@127.0.0.1:" + std::to_string(server.port());

  EXPECT_EQ(run(make_update(home + "/same", "MZ", key_)), "chunk 2/2, finish, ok 2");
  auto last = server.requests().back();
  EXPECT_EQ(last.target, "/setup.exe");
  EXPECT_EQ(last.header("Authorization"), "Basic " + base64_encode("ops:pw"));

  EXPECT_EQ(run(make_update(home + "/other-host", "MZ", key_)), "chunk 2/2, finish, ok 2");
  last = server.requests().back();
  EXPECT_EQ(last.header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(last.header("Authorization"), std::nullopt);

  EXPECT_EQ(run(make_update(home + "/to-http", "MZ", key_)), "HttpClient");
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(run(make_update(server.url("/loop"), "MZ", key_)), "HttpClient");
  EXPECT_EQ(server.requests_for("/loop").size(), 11u);
}

// A download is bounded as a whole: by its timeout, else by what its announced length may take
// at the floor speed plus the margin, else by the bound for an unannounced length. A body that
// keeps trickling in (above the stall limit) is stopped at the bound, and the part already
// written is deleted. The bounds are made small here; the server would take 8 s.
TEST_F(Download, StopsAtItsWholeTimeBoundAndDeletesThePart) {
  const std::vector<std::string> trickle(40, std::string(100, 't'));
  const std::string body(4000, 't');
  const struct {
    const char* name;
    ScriptedAnswer answer;
    std::optional<std::chrono::milliseconds> timeout;
    std::string bound;
  } cases[] = {
      {"the update's timeout, before the answer",
       ScriptedAnswer(200, {}, {body}).stalled(std::chrono::milliseconds(8000)),
       std::chrono::milliseconds(1500), "1.5 seconds"},
      {"the update's timeout, while the body trickles",
       ScriptedAnswer(200, {}, trickle).paced(std::chrono::milliseconds(200)),
       std::chrono::milliseconds(1500), "1.5 seconds"},
      // 4,000 bytes at 4,000 bytes a second, plus two seconds (the margin, which also bounds
      // the wait for the answer's head).
      {"the announced length at the floor speed",
       ScriptedAnswer(200, {}, trickle).paced(std::chrono::milliseconds(200)), std::nullopt,
       "3 seconds"},
      {"no announced length",
       ScriptedAnswer(200, {}, trickle).paced(std::chrono::milliseconds(200)).without_length(),
       std::nullopt, "2 seconds"},
  };
  for (const auto& c : cases) {
    TestServer server;
    server.answer("/slow", c.answer);
    Update update = make_update(server.url("/slow"), body, key_);
    update.timeout = c.timeout;
    update.limits.download_floor_speed = 4000;
    update.limits.download_margin = std::chrono::milliseconds(2000);
    update.limits.download_unannounced = std::chrono::milliseconds(2000);
    vorpane::testing::TempTree folder;
    uint64_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    auto result = download_artifact(
        update, [&](size_t length, std::optional<uint64_t>) { received += length; }, nullptr,
        InstallerPlace{folder.root(), ".deb"});
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(error_message(result.error()),
              "the download did not finish within " + c.bound +
                  " and was stopped; the part already downloaded was deleted")
        << c.name;
    EXPECT_LT(received, body.size()) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(folder.root())) << c.name;
    EXPECT_LT(waited, std::chrono::milliseconds(7000)) << c.name;
  }
  EXPECT_EQ(duration_text(std::chrono::minutes(25)), "25 minutes");
  EXPECT_EQ(duration_text(std::chrono::milliseconds(119'001)), "119.0 seconds");
  EXPECT_EQ(duration_text(std::chrono::seconds(1)), "1 second");
  // A bound of minutes is written as long as it is, never rounded up to the next minute.
  EXPECT_EQ(duration_text(std::chrono::milliseconds(250'700)), "4 minutes 11 seconds");
  EXPECT_EQ(duration_text(std::chrono::milliseconds(181'000)), "3 minutes 1 second");
  // The default: two minutes, plus 50 MB at 16 KiB a second.
  Update defaults;
  EXPECT_EQ(download_time_bound(defaults, 50'000'000),
            std::chrono::milliseconds(120'000) + std::chrono::seconds(3052));
  EXPECT_EQ(download_time_bound(defaults, std::nullopt), std::chrono::hours(1));
}

TEST_F(Download, WarnsOnceAboutPlainHttpWithoutThePassword) {
  TestServer plain(TestServer::Transport::kHttp);
  plain.answer("/setup.exe", ScriptedAnswer{200, {}, {"MZ"}});
  const std::string url =
      "http://ops:s3cret@127.0.0.1:" + std::to_string(plain.port()) + "/setup.exe";
  LogCapture log;
  EXPECT_EQ(run(make_update(url, "MZ", key_)), "chunk 2/2, finish, ok 2");
  EXPECT_EQ(log.text(), "warning: the update download URL http://ops:***@127.0.0.1:" +
                            std::to_string(plain.port()) +
                            "/setup.exe does not use the `https` protocol\n");
  log.clear();
  Update quiet = make_update(url, "MZ", key_);
  quiet.config.dangerous_insecure_transport_protocol = true;
  EXPECT_EQ(run(quiet), "chunk 2/2, finish, ok 2");
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace vorpane::updater
