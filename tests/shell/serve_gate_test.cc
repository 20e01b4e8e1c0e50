// The --serve transport's rules: token, Host, Origin, routes, and the request parser.
#include "lib/serve_gate.h"

#include <gtest/gtest.h>

namespace vorpane::shell {
namespace {

const std::string kToken(64, 'a');
constexpr uint16_t kPort = 4711;

HttpRequest make(std::string method, std::string target,
                 std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

TEST(ServeGate, DecisionTable) {
  ServeGate gate(kToken, kPort);
  const std::pair<std::string, std::string> host{"host", "127.0.0.1:4711"};
  const std::pair<std::string, std::string> cookie{"cookie", "a=b; vorpane_token=" + kToken};
  const std::pair<std::string, std::string> header{"x-vorpane-token", kToken};
  struct Case {
    const char* name;
    HttpRequest request;
    Route route;
    int status;  // for refusals and redirects
  };
  const Case cases[] = {
      {"command with header", make("POST", "/ipc/get_version", {host, header}), Route::kCommand, 0},
      {"command with cookie", make("POST", "/ipc/get_version", {host, cookie}), Route::kCommand, 0},
      {"own origin", make("POST", "/ipc/x", {host, header, {"origin", "http://127.0.0.1:4711"}}),
       Route::kCommand, 0},
      {"localhost host", make("GET", "/", {{"host", "localhost:4711"}, cookie}), Route::kAsset, 0},
      {"no token", make("POST", "/ipc/get_version", {host}), Route::kRefused, 403},
      {"no token for assets", make("GET", "/index.html", {host}), Route::kRefused, 403},
      {"wrong token", make("POST", "/ipc/x", {host, {"x-vorpane-token", std::string(64, 'b')}}),
       Route::kRefused, 403},
      {"short token", make("POST", "/ipc/x", {host, {"x-vorpane-token", "aaaa"}}), Route::kRefused,
       403},
      {"token prefix and more", make("POST", "/ipc/x", {host, {"x-vorpane-token", kToken + "a"}}),
       Route::kRefused, 403},
      {"no host", make("POST", "/ipc/x", {header}), Route::kRefused, 421},
      {"rebound host", make("POST", "/ipc/x", {{"host", "attacker.example:4711"}, header}),
       Route::kRefused, 421},
      {"other port", make("POST", "/ipc/x", {{"host", "127.0.0.1:80"}, header}), Route::kRefused,
       421},
      {"foreign origin", make("POST", "/ipc/x", {host, header, {"origin", "http://evil.example"}}),
       Route::kRefused, 403},
      {"null origin", make("POST", "/ipc/x", {host, header, {"origin", "null"}}), Route::kRefused,
       403},
      {"cross-site fetch", make("GET", "/", {host, cookie, {"sec-fetch-site", "cross-site"}}),
       Route::kRefused, 403},
      {"entry with token", make("GET", "/?token=" + kToken, {host}), Route::kRedirect, 303},
      {"entry with wrong token", make("GET", "/?token=" + std::string(64, 'c'), {host}),
       Route::kRefused, 403},
      {"command by GET", make("GET", "/ipc/get_version", {host, header}), Route::kRefused, 405},
      {"events", make("GET", "/events", {host, cookie}), Route::kEvents, 0},
      {"bad escape", make("GET", "/%zz", {host, cookie}), Route::kRefused, 400},
      {"encoded NUL", make("GET", "/a%00b", {host, cookie}), Route::kRefused, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateDecision d = gate.check(c.request);
    EXPECT_EQ(d.route, c.route);
    if (c.status != 0) {
      EXPECT_EQ(d.refusal.status, c.status);
    }
  }
}

TEST(ServeGate, EntryRedirectGoesToAFixedPageRouteWithAStrictCookie) {
  ServeGate gate(kToken, kPort);
  struct Case {
    const char* target;  // before "?token="
    const char* location;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/duplicates", "/duplicates"},
      {"/space/", "/space"},
      {"/build%2Doutput", "/build-output"},
      {"//evil.example/", "/"},
      {"/\\evil.example", "/"},
      {"/a%0d%0aSet-Cookie:%20x=1", "/"},
      {"/_app/start.js", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    GateDecision d = gate.check(
        make("GET", std::string(c.target) + "?token=" + kToken, {{"host", "127.0.0.1:4711"}}));
    ASSERT_EQ(d.route, Route::kRedirect);
    EXPECT_EQ(d.refusal.status, 303);
    std::string location, cookie;
    for (const auto& [k, v] : d.refusal.headers) {
      if (k == "Location") location = v;
      if (k == "Set-Cookie") cookie = v;
    }
    EXPECT_EQ(location, c.location);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  }
  EXPECT_EQ(gate.entry_url(), "http://127.0.0.1:4711/?token=" + kToken);
}

TEST(ServeGate, RoutesDecodeThePath) {
  ServeGate gate(kToken, kPort);
  GateDecision d = gate.check(make("POST", "/ipc/plugin:app%7Cversion",
                                   {{"host", "127.0.0.1:4711"}, {"x-vorpane-token", kToken}}));
  EXPECT_EQ(d.command, "plugin:app|version");
  d = gate.check(
      make("GET", "/_app/a%20b.js?v=1", {{"host", "127.0.0.1:4711"}, {"x-vorpane-token", kToken}}));
  EXPECT_EQ(d.path, "/_app/a b.js");
}

TEST(HttpParse, RequestHeads) {
  auto r = parse_request_head("POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-A:  v \r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->target, "/ipc/x");
  EXPECT_EQ(*r->header("host"), "127.0.0.1:1");
  EXPECT_EQ(*r->header("x-a"), "v");
  for (const char* bad : {"", "GET\r\n", "GET / SPDY/3\r\n", "GET http://x/ HTTP/1.1\r\n",
                          "GET / HTTP/1.1\r\nno colon\r\n"}) {
    EXPECT_FALSE(parse_request_head(bad).has_value()) << bad;
  }
}

TEST(HttpParse, TokenIsHex) {
  unsigned char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i * 9);
  const std::string t = hex_token(bytes);
  EXPECT_EQ(t.size(), 64u);
  EXPECT_EQ(t.substr(0, 6), "000912");
}

}  // namespace
}  // namespace vorpane::shell
