// The update check against the loopback HTTPS server: which endpoint's answer counts, the URL
// each endpoint is asked with, the headers sent, the log lines, and certificate checks.
#include "updater/release/check.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "support/https_server.h"
#include "updater/config/base64.h"
#include "updater/https_setup.h"
#include "updater/log_capture.h"
#include "updater/release/manifest.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::ScriptedAnswer;
using vorpane::testing::TestServer;

Updater make_updater(const std::vector<std::string>& endpoints, const char* version = "1.0.0") {
  Updater u;
  for (const auto& e : endpoints) u.endpoints.push_back(*url_parse(e));
  u.current_version = *semver_parse(version);
  u.arch = "x86_64";
  u.config.channel = "stable";
  u.state = std::make_shared<StateStore>();
  return u;
}

std::string manifest_text(const char* version = "1.4.0") {
  return shell::Json{
      {"version", version},
      {"notes", "Faster scans"},
      {"platforms",
       {{"linux-x86_64", {{"url", "https://dl.example.com/setup.exe"}, {"signature", "s"}}}}}}
      .dump();
}

ScriptedAnswer json_answer(std::string body, int status = 200) {
  return ScriptedAnswer{status, {{"Content-Type", "application/json"}}, {std::move(body)}};
}

std::string outcome(const Result<std::optional<Update>, UpdaterError>& r) {
  if (!r) return "error: " + error_message(r.error());
  return *r ? "update " + (*r)->version : "no update";
}

class UpdateCheck : public HttpsTest {};

TEST_F(UpdateCheck, AsksTheEndpointsInTurn) {
  const std::string not_a_manifest = R"({"notes":"no version"})";
  const std::string json_error =
      "error: " + error_message(remote_release_read(shell::Json::parse(not_a_manifest)).error());
  const std::string unreachable = unreachable_url();
  const struct {
    const char* name;
    ScriptedAnswer first;  // at /a
    bool first_unreachable;
    std::string expected;
    size_t second_asked;  // requests that reached /b, which answers a good manifest or 404
    bool second_missing = false;
  } cases[] = {
      {"unreachable, then a manifest", {}, true, "update 1.4.0", 1},
      {"204 ends the check", ScriptedAnswer(204), false, "no update", 0},
      {"a manifest that does not read, then 404", json_answer(not_a_manifest), false, json_error, 1,
       true},
      {"a manifest that does not read, then one that does", json_answer(not_a_manifest), false,
       "update 1.4.0", 1},
      {"500, then 404", json_answer("{}", 500), false,
       "error: Could not fetch a valid release JSON from the remote", 1, true},
      {"an HTML page ends the check",
       ScriptedAnswer{200, {{"Content-Type", "text/html"}}, {"<html><body>hi</body></html>"}},
       false, "error: error decoding response body", 0},
  };
  for (const auto& c : cases) {
    TestServer server;
    server.answer("/a", c.first);
    server.answer("/b", c.second_missing ? ScriptedAnswer(404) : json_answer(manifest_text()));
    const auto result = updater_check(
        make_updater({c.first_unreachable ? unreachable : server.url("/a"), server.url("/b")}));
    EXPECT_EQ(outcome(result).substr(0, c.expected.size()), c.expected) << c.name;
    EXPECT_EQ(server.requests_for("/b").size(), c.second_asked) << c.name;
  }

  // An endpoint that answers outside 2xx leaves an earlier transport error in place.
  TestServer server;
  server.answer("/a", json_answer("{}", 500));
  const auto result = updater_check(make_updater({unreachable, server.url("/a")}));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(std::holds_alternative<UpdaterError::HttpClient>(result.error().value))
      << outcome(result);
  // The same answer alone is no release at all.
  EXPECT_EQ(outcome(updater_check(make_updater({server.url("/a")}))),
            "error: Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdateCheck, FillsPlaceholdersAndAddsTheChannel) {
  const struct {
    const char* endpoint;
    const char* version;
    std::optional<std::string> target;
    std::string channel;
    const char* expected;
  } cases[] = {
      {"https://u.example.com/{{target}}-{{arch}}-{{bundle_type}}/{{current_version}}",
       "1.0.0",
       {},
       "stable",
       "https://u.example.com/linux-x86_64-unknown/1.0.0?channel=stable"},
      {"https://u.example.com/{{arch}}?t={{target}}&v={{current_version}}",
       "1.0.0+build.7",
       {},
       "stable",
       "https://u.example.com/x86_64?t=linux&v=1.0.0%2Bbuild.7&channel=stable"},
      {"https://u.example.com/{{current_version}}",
       "1.0.0+build.7",
       {},
       "stable",
       "https://u.example.com/1.0.0%2Bbuild.7?channel=stable"},
      {"https://u.example.com/u?Channel=beta",
       "1.0.0",
       {},
       "stable",
       "https://u.example.com/u?Channel=beta"},
      {"https://u.example.com/u?x=1&CHANNEL=",
       "1.0.0",
       {},
       "stable",
       "https://u.example.com/u?x=1&CHANNEL="},
      {"https://u.example.com/u?x=1#top",
       "1.0.0",
       {},
       "b\xc3\xaata",
       "https://u.example.com/u?x=1&channel=b%C3%AAta#top"},
      {"https://u.example.com/{{target}}", "1.0.0", "linux-own", "stable",
       "https://u.example.com/linux-own?channel=stable"},
  };
  for (const auto& c : cases) {
    Updater u = make_updater({c.endpoint}, c.version);
    u.target = c.target;
    u.config.channel = c.channel;
    auto url = endpoint_request_url(u.endpoints[0], u, running_installer_kind());
    ASSERT_TRUE(url.ok()) << c.endpoint;
    EXPECT_EQ(url->href(), c.expected) << c.endpoint;
  }
}

TEST_F(UpdateCheck, SendsTheFilledUrlAndItsHeaders) {
  TestServer server;
  server.answer("/linux-x86_64-unknown/1.0.0%2Bbuild.7", json_answer(manifest_text()));
  const std::string endpoint =
      server.url("/{{target}}-{{arch}}-{{bundle_type}}/{{current_version}}");
  EXPECT_EQ(outcome(updater_check(make_updater({endpoint}, "1.0.0+build.7"))), "update 1.4.0");
  Updater own_accept = make_updater({endpoint}, "1.0.0+build.7");
  own_accept.headers = {{"accept", "application/vnd.releases+json"}, {"X-Install", "7"}};
  EXPECT_EQ(outcome(updater_check(own_accept)), "update 1.4.0");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/linux-x86_64-unknown/1.0.0%2Bbuild.7?channel=stable");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "mw-updater/0.1.0");
  EXPECT_EQ(requests[1].header("Accept"), "application/vnd.releases+json");
  EXPECT_EQ(requests[1].header("X-Install"), "7");
}

TEST_F(UpdateCheck, LogsEachStepAtItsLevel) {
  TestServer server;
  server.answer("/500", json_answer("{}", 500));
  server.answer("/bad", json_answer(R"({"notes":"no version"})"));
  server.answer("/good", json_answer(manifest_text()));
  server.answer("/204", ScriptedAnswer(204));
  const std::string unreachable = unreachable_url();
  const std::string good = server.url("/good");
  const std::string with_password =
      "https://reader:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/204";
  LogCapture log;
  ASSERT_TRUE(
      updater_check(make_updater({unreachable, server.url("/500"), server.url("/bad"), good})));
  ASSERT_EQ(outcome(updater_check(make_updater({with_password}))), "no update");

  std::vector<std::string> lines;
  std::istringstream in(log.text());
  for (std::string line; std::getline(in, line);) {
    if (line.find("updater target") == std::string::npos) lines.push_back(line.substr(0, 60));
  }
  const std::vector<std::string> expected = {
      ("debug: checking for updates " + unreachable + "?channel=stable").substr(0, 60),
      "error: failed to check for updates: error sending request fo",
      ("debug: checking for updates " + server.url("/500?channel=stable")).substr(0, 60),
      "error: update endpoint did not respond with a successful sta",
      ("debug: checking for updates " + server.url("/bad?channel=stable")).substr(0, 60),
      R"(debug: update response: {"notes":"no version"})",
      "error: failed to deserialize update response: missing field ",
      ("debug: checking for updates " + good + "?channel=stable").substr(0, 60),
      ("debug: update response: " + manifest_text()).substr(0, 60),
      "debug: parsed release response { version: 1.4.0, pub_date: n",
      "debug: manifest carries no `mw` sidecar; nothing to verify",
      "debug: checking for updates https://reader:***@127.0.0.1:" +
          std::to_string(server.port()).substr(0, 3),
      "debug: update endpoint returned 204 No Content",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
  // The credentials reached the server as authorization, not in the logged URL.
  EXPECT_EQ(server.requests_for("/204").at(0).header("Authorization"),
            "Basic " + base64_encode("reader:s3cret"));
}

TEST_F(UpdateCheck, RefusesAnUntrustedCertificateUnlessTold) {
  const auto stranger = vorpane::testing::make_test_certificates();
  TestServer server(TestServer::Transport::kHttps, &stranger);
  server.answer("/a", json_answer(manifest_text()));
  const auto refused = updater_check(make_updater({server.url("/a")}));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(std::holds_alternative<UpdaterError::HttpClient>(refused.error().value))
      << outcome(refused);
  EXPECT_TRUE(server.requests().empty());

  Updater lax = make_updater({server.url("/a")});
  lax.config.dangerous_accept_invalid_certs = true;
  EXPECT_EQ(outcome(updater_check(lax)), "update 1.4.0");
}

}  // namespace
}  // namespace vorpane::updater
