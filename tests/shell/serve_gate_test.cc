// The --serve transport's rules: token, Host, Origin, routes, and the request parser.
#include "lib/serve_gate.h"

#include <gtest/gtest.h>

namespace vorpane::shell {
namespace {

// Sixty-four characters, the length hex_token gives for 32 bytes. One repeated letter makes the
// near misses in the table simple: "aaaa" is a true prefix and kToken + "a" a true extension, so a
// comparison that stops at the shorter of the two lengths would let one of them in.
const std::string kToken(64, 'a');
// The served address: 127.9.8.7, port 4711.
constexpr LoopbackEndpoint kServed{(127u << 24) | (9u << 16) | (8u << 8) | 7u, 4711};

// Builds the request without parse_request_head, so nothing is trimmed or checked on the way.
// Header names are written in lower case, the form in which the lookups ask for them.
HttpRequest make(std::string method, std::string target,
                 std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

// 16 + 48 = 64 lower-case hex digits, the one shape the proof route takes. The table cuts it to 63
// with substr(1) and extends it to 65 with one more digit; both must answer 400.
const std::string kChallenge = "0123456789abcdef" + std::string(48, 'c');

// The refusals fall into groups: 421 for a Host that is not exactly the served address and port,
// 403 for a missing or wrong token, a foreign Origin or another site, 405 for the wrong method,
// and 400 for a malformed challenge or path escape. A new row should differ from an accepted one
// in a single respect, so that its status shows which rule refused it.
TEST(ServeGate, DecisionTable) {
  ServeGate gate(kToken, kServed);
  const std::pair<std::string, std::string> host{"host", "127.9.8.7:4711"};
  // A cookie holding the very token is no way in: any other port of the host could have set it.
  const std::pair<std::string, std::string> cookie{"cookie", "a=b; vorpane_token=" + kToken};
  const std::pair<std::string, std::string> header{"x-vorpane-token", kToken};
  // A GET that a page of another site (the file:// page is one) makes the browser send.
  const auto another_site = [&host](std::string target, std::string mode, std::string dest) {
    // No Origin and no token are sent, so the fetch metadata and the target alone decide. Only
    // "/open" with "navigate" and "document" passes; the rows below change one of the three at a
    // time, or add a query, and each gets 403.
    return make("GET", std::move(target),
                {host,
                 {"sec-fetch-site", "cross-site"},
                 {"sec-fetch-mode", std::move(mode)},
                 {"sec-fetch-dest", std::move(dest)}});
  };
  // One request and the decision expected for it. Accepted rows put 0 in status, which the loop
  // takes as nothing to compare.
  struct Case {
    const char* name;
    HttpRequest request;
    Route route;
    int status;  // for refusals
  };
  const Case cases[] = {
      {"command with header", make("POST", "/ipc/get_version", {host, header}), Route::kCommand, 0},
      {"command with cookie", make("POST", "/ipc/get_version", {host, cookie}), Route::kRefused,
       403},
      {"command with token in the query", make("POST", "/ipc/get_version?token=" + kToken, {host}),
       Route::kRefused, 403},
      {"own origin", make("POST", "/ipc/x", {host, header, {"origin", "http://127.9.8.7:4711"}}),
       Route::kCommand, 0},
      // "localhost" may resolve to another program's listener on [::1]; another loopback
      // address is another origin, whose workers and storage may be anyone's.
      {"localhost host", make("GET", "/", {{"host", "localhost:4711"}}), Route::kRefused, 421},
      {"localhost command", make("POST", "/ipc/x", {{"host", "localhost:4711"}, header}),
       Route::kRefused, 421},
      {"localhost origin",
       make("POST", "/ipc/x", {host, header, {"origin", "http://localhost:4711"}}), Route::kRefused,
       403},
      {"the common loopback address", make("GET", "/", {{"host", "127.0.0.1:4711"}}),
       Route::kRefused, 421},
      {"its origin", make("POST", "/ipc/x", {host, header, {"origin", "http://127.0.0.1:4711"}}),
       Route::kRefused, 403},
      {"an origin that ends like ours",
       make("POST", "/ipc/x", {host, header, {"origin", "http://1127.9.8.7:4711"}}),
       Route::kRefused, 403},
      {"another scheme",
       make("POST", "/ipc/x", {host, header, {"origin", "https://127.9.8.7:4711"}}),
       Route::kRefused, 403},
      {"a host with a trailing dot", make("GET", "/", {{"host", "127.9.8.7.:4711"}}),
       Route::kRefused, 421},
      {"no token", make("POST", "/ipc/get_version", {host}), Route::kRefused, 403},
      {"no token for assets", make("GET", "/index.html", {host}), Route::kAsset, 0},
      {"no token for a page route", make("GET", "/settings", {host}), Route::kAsset, 0},
      {"asset for another host", make("GET", "/", {{"host", "evil.example:4711"}}), Route::kRefused,
       421},
      {"asset for another origin", make("GET", "/", {host, {"origin", "http://127.9.8.7:1"}}),
       Route::kRefused, 403},
      {"wrong token", make("POST", "/ipc/x", {host, {"x-vorpane-token", std::string(64, 'b')}}),
       Route::kRefused, 403},
      {"short token", make("POST", "/ipc/x", {host, {"x-vorpane-token", "aaaa"}}), Route::kRefused,
       403},
      {"token prefix and more", make("POST", "/ipc/x", {host, {"x-vorpane-token", kToken + "a"}}),
       Route::kRefused, 403},
      {"no host", make("POST", "/ipc/x", {header}), Route::kRefused, 421},
      {"rebound host", make("POST", "/ipc/x", {{"host", "attacker.example:4711"}, header}),
       Route::kRefused, 421},
      {"other port", make("POST", "/ipc/x", {{"host", "127.9.8.7:80"}, header}), Route::kRefused,
       421},
      {"foreign origin", make("POST", "/ipc/x", {host, header, {"origin", "http://evil.example"}}),
       Route::kRefused, 403},
      {"null origin", make("POST", "/ipc/x", {host, header, {"origin", "null"}}), Route::kRefused,
       403},
      {"cross-site fetch", make("GET", "/", {host, header, {"sec-fetch-site", "cross-site"}}),
       Route::kRefused, 403},
      {"a page of another port", make("GET", "/", {host, {"sec-fetch-site", "same-site"}}),
       Route::kRefused, 403},
      {"the page itself", make("GET", "/x.js", {host, {"sec-fetch-site", "same-origin"}}),
       Route::kAsset, 0},
      {"the user", make("GET", "/", {host, {"sec-fetch-site", "none"}}), Route::kAsset, 0},
      {"entry with token in the query", make("GET", "/?token=" + kToken, {host}), Route::kAsset, 0},
      {"command by GET", make("GET", "/ipc/get_version", {host, header}), Route::kRefused, 405},
      {"events", make("GET", "/events", {host, header}), Route::kEvents, 0},
      {"events with cookie", make("GET", "/events", {host, cookie}), Route::kRefused, 403},
      // The proof needs no token and holds no secret: the page asks for it before it trusts the
      // server, and the file:// page (origin "null", another site) before it sends the browser on.
      {"proof", make("GET", "/proof?challenge=" + kChallenge, {host}), Route::kProof, 0},
      {"proof for the file:// page",
       make("GET", "/proof?challenge=" + kChallenge,
            {host, {"origin", "null"}, {"sec-fetch-site", "cross-site"}}),
       Route::kProof, 0},
      {"proof for another origin",
       make("GET", "/proof?challenge=" + kChallenge, {host, {"origin", "http://evil.example"}}),
       Route::kRefused, 403},
      {"proof for another host",
       make("GET", "/proof?challenge=" + kChallenge, {{"host", "127.0.0.1:4711"}}), Route::kRefused,
       421},
      {"proof by POST", make("POST", "/proof?challenge=" + kChallenge, {host}), Route::kRefused,
       405},
      {"proof without a challenge", make("GET", "/proof", {host}), Route::kRefused, 400},
      {"proof of a short challenge",
       make("GET", "/proof?challenge=" + kChallenge.substr(1), {host}), Route::kRefused, 400},
      {"proof of a longer challenge", make("GET", "/proof?challenge=" + kChallenge + "0", {host}),
       Route::kRefused, 400},
      {"proof of an upper-case challenge",
       make("GET", "/proof?challenge=" + std::string(64, 'A'), {host}), Route::kRefused, 400},
      {"proof with more fields", make("GET", "/proof?challenge=" + kChallenge + "&x=1", {host}),
       Route::kRefused, 400},
      {"null origin for a command's path",
       make("POST", "/ipc/proof", {host, header, {"origin", "null"}}), Route::kRefused, 403},
      // Another site may send the browser to the entry path alone, as a navigation: the file://
      // page does, with the token in the fragment.
      {"the file:// page's navigation", another_site("/open", "navigate", "document"),
       Route::kAsset, 0},
      {"a navigation of another site to the start page", another_site("/", "navigate", "document"),
       Route::kRefused, 403},
      {"a navigation of another site to the entry path with a query",
       another_site("/open?x=1", "navigate", "document"), Route::kRefused, 403},
      {"the entry path in a frame of another site", another_site("/open", "navigate", "iframe"),
       Route::kRefused, 403},
      {"the entry path fetched by another site", another_site("/open", "cors", "empty"),
       Route::kRefused, 403},
      {"bad escape", make("GET", "/%zz", {host}), Route::kRefused, 400},
      {"encoded NUL", make("GET", "/a%00b", {host}), Route::kRefused, 400},
  };
  for (const Case& c : cases) {
    // The row's name goes into each failure message. The EXPECT checks don't stop the loop, so one
    // run reports all the failing rows.
    SCOPED_TRACE(c.name);
    GateDecision d = gate.check(c.request);
    EXPECT_EQ(d.route, c.route);
    if (c.status != 0) {
      EXPECT_EQ(d.refusal.status, c.status);
    }
    // token_shown must reflect the header alone. The row with the token in the query of "/" is
    // served as an asset, yet must report false, just like a request with no token. The null test
    // comes first because header() gives a null pointer for an absent field.
    if (d.route != Route::kRefused) {
      EXPECT_EQ(d.token_shown, c.request.header("x-vorpane-token") != nullptr &&
                                   *c.request.header("x-vorpane-token") == kToken);
    }
    // Checked for accepted and refused rows alike: the gate must not hand out a cookie, since the
    // cookie rows show that one is no way in.
    for (const auto& [name, value] : d.refusal.headers) EXPECT_NE(name, "Set-Cookie");
    // Eight characters are enough to catch a partial echo. The row with the token in the query of
    // a command would fail here if the refusal repeated its target.
    EXPECT_EQ(d.refusal.body.find(kToken.substr(0, 8)), std::string::npos);
  }
}

// Browsers keep the fragment to themselves and leave it out of the request, so the token reaches
// the page's script but not the request line.
TEST(ServeGate, TheEntryAddressCarriesTheTokenInItsFragment) {
  ServeGate gate(kToken, kServed);
  EXPECT_EQ(gate.entry_url(), "http://127.9.8.7:4711/#token=" + kToken);
  EXPECT_EQ(gate.file_page_target(), "http://127.9.8.7:4711/open#token=" + kToken);
}

// The published vector comes first because the later comparison uses hmac_sha256_hex on both sides
// and would hold even if the hash were wrong. Key and message are the hex text as it stands, not
// the bytes it spells, so whoever checks the proof must feed in the same characters.
TEST(ServeGate, TheProofIsTheChallengesKeyedHashUnderTheToken) {
  // RFC 4231, test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const ServeGate gate(kToken, kServed);
  const GateDecision d =
      gate.check(make("GET", "/proof?challenge=" + kChallenge, {{"host", "127.9.8.7:4711"}}));
  ASSERT_EQ(d.route, Route::kProof);
  EXPECT_EQ(d.challenge, kChallenge);
  EXPECT_FALSE(d.from_file_page);
  EXPECT_EQ(gate.proof(kChallenge), hmac_sha256_hex(kToken, kChallenge));
  // Another run's token, or another challenge, answers otherwise.
  EXPECT_NE(ServeGate(std::string(64, 'b'), kServed).proof(kChallenge), gate.proof(kChallenge));
  // Same token and same length, another challenge: the answer must change, or one seen earlier
  // could be replayed for a new challenge.
  EXPECT_NE(gate.proof(std::string(64, 'c')), gate.proof(kChallenge));
}

// Only the page's text is examined; no script runs. The strings searched for are therefore part of
// the contract, and rewording the page's script means changing them here too.
TEST(ServeGate, TheFilePageProvesTheServerBeforeItSendsTheBrowserOn) {
  const ServeGate gate(kToken, kServed);
  const std::string page = file_page("http://127.9.8.7:4711", kToken, gate.file_page_target());
  // It asks the run's own origin, checks the keyed hash and only then goes to the entry address;
  // no other address is in it.
  EXPECT_NE(page.find("const origin = \"http://127.9.8.7:4711\";"), std::string::npos);
  EXPECT_NE(page.find("'/proof?challenge='"), std::string::npos);
  EXPECT_NE(page.find("crypto.subtle.verify('HMAC'"), std::string::npos);
  EXPECT_NE(page.find("const target = \"" + gate.file_page_target() + "\";"), std::string::npos);
  // The position in the text stands in for the order of execution: the check of the keyed hash has
  // to be written before the redirect that carries the token.
  EXPECT_LT(page.find("crypto.subtle.verify('HMAC'"), page.find("location.replace(target)"));
  EXPECT_NE(page.find("vorpane is not running at this address"), std::string::npos);
  size_t addresses = 0;
  // Each search resumes one character after the last hit, so every occurrence counts once. The two
  // expected are the origin constant and the target constant; a third would mean that the page
  // names some further address.
  for (size_t at = page.find("http://"); at != std::string::npos;
       at = page.find("http://", at + 1)) {
    ++addresses;
  }
  EXPECT_EQ(addresses, 2u);
}

TEST(ServeGate, DrawnAddressesAreFreshLoopbackOrigins) {
  // The bytes at their edges: every part stays within 1..254, the port at or above the first
  // drawn one; 127.0.0.1 and the parts 0 and 255 never come out.
  const struct {
    // The first three bytes give the parts after 127, the last two the port, high byte first. The
    // rows fit byte % 254 + 1 for a part: 253 gives 254, 254 wraps to 1, 255 gives 2. For the port
    // they fit 10000 + value % 55536: 0xd8ef is 55535 and gives 65535, 0xd8f0 wraps to 10000, and
    // 0xffff leaves 9999 and gives 19999.
    unsigned char bytes[5];
    const char* host;
  } cases[] = {
      {{0, 0, 0, 0, 0}, "127.1.1.1:10000"},
      {{255, 255, 255, 255, 255}, "127.2.2.2:19999"},
      {{253, 254, 127, 0xd8, 0xef}, "127.254.1.128:65535"},
      {{1, 0, 126, 0xd8, 0xf0}, "127.2.1.127:10000"},
  };
  for (const auto& c : cases) EXPECT_EQ(drawn_endpoint(c.bytes).host(), c.host);
}

TEST(ServeGate, ReadsOnlyLoopbackEndpoints) {
  const auto read = parse_loopback_endpoint("127.45.6.7:41300");
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->host(), "127.45.6.7:41300");
  // The common loopback address can be read although drawn_endpoint never yields it; 1 is the
  // lowest port allowed.
  EXPECT_EQ(parse_loopback_endpoint("127.0.0.1:1")->host(), "127.0.0.1:1");
  // The reading is strict: four decimal parts up to 255, the first of them 127, a port from 1 to
  // 65535, no leading zeros, no names, no IPv6 and nothing left over. One address thus has one
  // spelling, which matters where hosts are compared as text.
  for (const char* bad :
       {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:08",
        "10.0.0.1:80", "localhost:80", "127.0.0:80", "127.0.0.256:80", "127.0.0.01:80",
        "127.0.0.1:80x", "127.0.0.1.1:80", "[::1]:80", "127.0.0.1:-1"}) {
    EXPECT_FALSE(parse_loopback_endpoint(bad).has_value()) << bad;
  }
}

// The cut falls at the first "?" or "#", whichever comes earlier: "/x#y?token=abcdef" must give
// "/x", not "/x#y".
TEST(ServeGate, LoggedTargetsHoldNoQueryNorFragment) {
  const struct {
    const char* target;
    const char* logged;
  } cases[] = {
      {"/?token=abcdef", "/"},
      {"/space?a=1&token=abcdef", "/space"},
      {"/#token=abcdef", "/"},
      {"/x#y?token=abcdef", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_target(c.target), c.logged) << c.target;
  // The target has 101 characters and is cut to 64, so a long request can't flood the log.
  EXPECT_EQ(loggable_target("/" + std::string(100, 'p')).size(), 64u);
}

TEST(ServeGate, RoutesDecodeThePath) {
  ServeGate gate(kToken, kServed);
  // The "/ipc/" prefix is taken off and %7C becomes "|" in the command.
  GateDecision d = gate.check(make("POST", "/ipc/plugin:app%7Cversion",
                                   {{"host", "127.9.8.7:4711"}, {"x-vorpane-token", kToken}}));
  EXPECT_EQ(d.command, "plugin:app|version");
  d = gate.check(
      make("GET", "/_app/a%20b.js?v=1", {{"host", "127.9.8.7:4711"}, {"x-vorpane-token", kToken}}));
  // The query goes and %20 becomes a space; unlike a command, the path keeps its leading slash.
  EXPECT_EQ(d.path, "/_app/a b.js");
}

TEST(HttpParse, RequestHeads) {
  // The head is passed without its closing blank line. The value "  v " loses its blanks on both
  // sides, and fields sent as "Host" and "X-A" are found under lower-case names.
  auto r = parse_request_head("POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-A:  v \r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->target, "/ipc/x");
  EXPECT_EQ(*r->header("host"), "127.0.0.1:1");
  EXPECT_EQ(*r->header("x-a"), "v");
  EXPECT_EQ(r->minor_version, 1);
  EXPECT_EQ(parse_request_head("GET / HTTP/1.0\r\n")->minor_version, 0);
  // The minor version is exactly one digit, so "1.12" is not read as 1.1 with a remainder. A
  // target must not be a whole URL, and a control character spoils the method.
  for (const char* bad : {"", "GET\r\n", "GET / SPDY/3\r\n", "GET http://x/ HTTP/1.1\r\n",
                          "GET / HTTP/1.1\r\nno colon\r\n", "GET / HTTP/1.12\r\n",
                          "GET / HTTP/1.x\r\n", "G\x1bT / HTTP/1.1\r\n"}) {
    EXPECT_FALSE(parse_request_head(bad).has_value()) << bad;
  }
}

// The version sets the default, 1.1 keeping the connection and 1.0 closing it, and "close" wins
// over "keep-alive" wherever it stands. Options are compared whole: "closed" is not "close", so
// that connection stays open.
TEST(HttpParse, ConnectionOptionsAreCaseInsensitiveListMembers) {
  const struct {
    const char* name;
    const char* head;
    bool keeps;
  } cases[] = {
      {"1.1 by default", "GET / HTTP/1.1\r\n", true},
      {"1.1 close", "GET / HTTP/1.1\r\nConnection: close\r\n", false},
      {"1.1 Close", "GET / HTTP/1.1\r\nConnection: Close\r\n", false},
      {"1.1 in a list", "GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n", false},
      {"1.1 in a second field", "GET / HTTP/1.1\r\nConnection: upgrade\r\nConnection: CLOSE\r\n",
       false},
      {"1.1 a longer option", "GET / HTTP/1.1\r\nConnection: closed\r\n", true},
      {"1.0 by default", "GET / HTTP/1.0\r\n", false},
      {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", true},
      {"1.0 keep-alive, close", "GET / HTTP/1.0\r\nConnection: keep-alive,close\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_request_head(c.head);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(keeps_alive(*r), c.keeps);
  }
}

// Differing lengths leave it unclear where the body ends and the next request begins, so they give
// no length at all, while repeats of the same number count as one.
TEST(HttpParse, BodyLengthOfContentLengthFields) {
  const struct {
    const char* name;
    const char* fields;
    // Empty means a length that can't be used, which differs from 0, the answer when there is no
    // such field. The 13-digit value would fit a 64-bit size_t, so a limit and not an overflow has
    // to reject it; "-1" must not wrap to a huge size.
    std::optional<size_t> length;
  } cases[] = {
      {"none", "", 0},
      {"one", "Content-Length: 12\r\n", 12},
      {"the same twice", "Content-Length: 2\r\nContent-Length: 2\r\n", 2},
      {"a list of the same", "Content-Length: 2, 2\r\n", 2},
      {"two that differ", "Content-Length: 2\r\nContent-Length: 100\r\n", std::nullopt},
      {"a list that differs", "Content-Length: 2, 100\r\n", std::nullopt},
      {"not a number", "Content-Length: 2a\r\n", std::nullopt},
      {"negative", "Content-Length: -1\r\n", std::nullopt},
      {"empty", "Content-Length: \r\n", std::nullopt},
      {"too long", "Content-Length: 1234567890123\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_request_head(std::string("POST /ipc/x HTTP/1.1\r\n") + c.fields);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(body_length(*r), c.length);
  }
}

// The dropping works on a head that is still arriving, so the result must not depend on where the
// pieces are cut. It ends at the blank line: a body that looks like a cookie field stays. The name
// must match in full, in any case, with the colon right after it, and a lone carriage return
// doesn't end the field.
TEST(HttpParse, CookieFieldsAreDroppedAsTheyArrive) {
  const struct {
    const char* name;
    std::string head;
    std::string kept;
  } cases[] = {
      {"none", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"first and last",
       "GET / HTTP/1.1\r\nCookie: a=1\r\nHost: h\r\ncOOKIE:b=" + std::string(40000, 'x') +
           "\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"names that only begin alike",
       "GET / HTTP/1.1\r\nCookie2: a\r\nX-Cookie: b\r\nCookie : c\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie2: a\r\nX-Cookie: b\r\nCookie : c\r\n\r\n"},
      {"a body is not a head", "POST /ipc/x HTTP/1.1\r\nCookie: a\r\n\r\nCookie: b\r\n\r\n",
       "POST /ipc/x HTTP/1.1\r\n\r\nCookie: b\r\n\r\n"},
      {"carriage return inside the value", "GET / HTTP/1.1\r\nCookie: a\rb\r\nHost: h\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // Pieces of 1 split every line ending and every field name, the head's own size delivers it
    // all at once, and the others fall in between.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{4096}, c.head.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      std::string buffer;
      // The scan carries its progress from one call to the next, so it belongs to one buffer and
      // starts afresh with it.
      CookieScan scan;
      size_t largest = 0;
      for (size_t at = 0; at < c.head.size(); at += piece) {
        buffer += c.head.substr(at, piece);
        drop_cookie_fields(buffer, scan);
        // Measured after each drop. If a field were removed only once its line ending had come,
        // the 40000-character cookie would push this past 40000.
        largest = std::max(largest, buffer.size());
      }
      EXPECT_EQ(buffer, c.kept);
      // A long cookie never fills the buffer: it goes as it comes.
      if (piece < 4096) {
        EXPECT_LT(largest, 4096u);
      }
    }
  }
}

TEST(HttpParse, TokenIsHex) {
  unsigned char bytes[32];
  // The product passes 255 from i = 29 on (261 becomes 5), hence the cast. The first three bytes
  // are 0, 9 and 18, so the text starts "00", "09", "12": two digits a byte, leading zeros kept.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i * 9);
  const std::string t = hex_token(bytes);
  EXPECT_EQ(t.size(), 64u);
  EXPECT_EQ(t.substr(0, 6), "000912");
}

}  // namespace
}  // namespace vorpane::shell
