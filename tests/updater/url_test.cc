// The URL parser: fixed cases for what the updater relies on, and a comparison with Node's
// WHATWG `URL` over generated URLs.
#include "updater/config/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "support/temp_tree.h"

namespace vorpane::updater {
namespace {

// Turning failures into text lets one table hold accepted and refused inputs side by side.
std::string href_or_error(std::string_view text) {
  auto url = url_parse(text);
  return url ? url->href() : "error: " + error_message(url.error());
}

TEST(UrlParse, SerialisesWhatBrowsersDo) {
  // The name goes into the failure message, which helps because some inputs contain control
  // characters that print badly.
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"scheme and host lower-cased, default port dropped", "HTTPS://Example.COM:443/a",
       "https://example.com/a"},
      {"other port kept, leading zeros dropped", "https://h:0080/", "https://h:80/"},
      {"braces encoded in the path, not in the query",
       "https://u.example/{{target}}/x?v={{current_version}}",
       "https://u.example/%7B%7Btarget%7D%7D/x?v={{current_version}}"},
      {"tabs and newlines removed, C0 and blanks trimmed", " \t\x01https://h/a\nb\r\x1f ",
       "https://h/ab"},
      {"backslash is a slash in special schemes", "https:\\\\h\\a\\b", "https://h/a/b"},
      {"dot segments, also percent-encoded", "https://h/a/./b/../%2e/c/.%2E/d", "https://h/a/d"},
      {"trailing dot-dot keeps the slash", "https://h/a/b/..", "https://h/a/"},
      {"userinfo encoded", "https://us er:p@ss:w@h/", "https://us%20er:p%40ss%3Aw@h/"},
      {"IPv4 number forms", "http://0x7f.1/", "http://127.0.0.1/"},
      {"IPv4 as one number", "http://4294967295/", "http://255.255.255.255/"},
      {"IPv6 compressed", "http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"IPv6 longest zero run", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"IPv6 with IPv4 tail", "http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"percent-encoded host decoded", "https://ex%41mple.com/", "https://example.com/"},
      {"special query encodes the apostrophe", "https://h/?a='b c'", "https://h/?a=%27b%20c%27"},
      {"other query keeps it", "foo://h/?a='b", "foo://h/?a='b"},
      {"fragment set", "https://h/#a b`<", "https://h/#a%20b%60%3C"},
      {"opaque path", "mailto:Me@Example.com?x#y", "mailto:Me@Example.com?x#y"},
      {"non-special without host", "foo:/a/../b", "foo:/b"},
      {"non-special empty host", "foo:///x", "foo:///x"},
      {"non-special path that would look like a host", "foo:/.//p", "foo:/.//p"},
      {"file URL", "file:///C|/a/../..", "file:///C:/"},
      {"file segment that only starts like a drive letter", "file:///u:@x/..", "file:///"},
      {"file localhost dropped", "file://localhost/etc", "file:///etc"},
      {"non-ASCII path encoded", "https://h/\xc3\xbc", "https://h/%C3%BC"},
      {"relative", "/a/b", "error: relative URL without a base"},
      {"port too large", "https://h:65536/", "error: invalid port number"},
      {"port not a number", "https://h:8a/", "error: invalid port number"},
      {"special without host", "https://", "error: empty host"},
      {"extra slashes skipped", "https:///a", "https://a/"},
      {"double-dot past the root of a non-special path", "foo://h/..", "foo://h/"},
      {"forbidden host character", "https://a<b/", "error: invalid domain character"},
      {"bad IPv4", "https://1.2.3.256/", "error: invalid IPv4 address"},
      {"bad IPv6", "https://[1::2::3]/", "error: invalid IPv6 address"},
      {"non-ASCII host",
       "https://b\xc3\xbc"
       "cher.de/",
       "error: non-ASCII host names are not supported"},
      {"encoded non-ASCII host", "https://%C3%BC/",
       "error: non-ASCII host names are not supported"},
      {"punycode host", "https://xn--bcher-kva.de/",
       "error: non-ASCII host names are not supported"},
  };
  for (const Case& c : cases) EXPECT_EQ(href_or_error(c.input), c.expected) << c.name;
}

TEST(UrlParse, ComponentsOfAnEndpoint) {
  auto url = url_parse("https://user:pw@[::1]:8443/updates/v1?x=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "pw");
  // The brackets of an IPv6 address are part of the stored host.
  EXPECT_EQ(url->host, "[::1]");
  // The port is held as a number. 8443 is not the default for https, so it is kept.
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/updates/v1");
  // The query is held without its "?", and the fragment below without its "#".
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "f");
}

TEST(FormUrlencoded, SerialisesParsesAndAppends) {
  const QueryPairs pairs = {{"channel", "stable beta"}, {"a&b", "c=d/\xc3\xbc*-._~!"}};
  const std::string text = form_urlencoded_serialize(pairs);
  // A blank becomes "+", and of the punctuation here only "*", "-", "." and "_" stay as they are;
  // "~" and "!" are encoded, which ordinary URL encoding often leaves alone.
  EXPECT_EQ(text, "channel=stable+beta&a%26b=c%3Dd%2F%C3%BC*-._%7E%21");
  EXPECT_EQ(form_urlencoded_parse(text), pairs);
  // The empty piece between "&&" is dropped, but a piece with an empty name, "=c", is kept. Only
  // the first "=" splits, so b gets "1=2". "%zz" is not a valid escape and stays as text.
  EXPECT_EQ(form_urlencoded_parse("a&&b=1=2&=c&%zz"),
            (QueryPairs{{"a", ""}, {"b", "1=2"}, {"", "c"}, {"%zz", ""}}));

  auto url = url_parse("https://h/p");
  ASSERT_TRUE(url);
  // The first call has to start a query, and the second has to join the existing one with "&"
  // rather than replace it.
  url_append_query_pairs(*url, {{"channel", "stable"}});
  EXPECT_EQ(url->href(), "https://h/p?channel=stable");
  url_append_query_pairs(*url, {{"x", "y z"}});
  EXPECT_EQ(url->href(), "https://h/p?channel=stable&x=y+z");
}

// URLs built from pieces that reach every part of the parser, good and bad. (Node 20 also keeps
// the first segment of a file URL that merely starts like a drive letter, "u:@x", when ".."
// removes it; no piece here makes one, and a fixed case above holds the standard's answer.)
std::vector<std::string> generated_urls(size_t count) {
  // "1x" and the empty scheme are invalid on purpose, since a scheme must start with a letter.
  // Capitals check the lower-casing.
  const std::vector<std::string> schemes = {"http", "HTTPS",  "https", "ws",      "wss",
                                            "ftp",  "file",   "foo",   "a+b-c.d", "1x",
                                            "",     "mailto", "hTtP"};
  const std::vector<std::string> separators = {"://", ":/", ":", ":\\\\", ":///", ":////", ":/\\"};
  // Repeated entries are weights: with four empty strings and one bare "@" among twelve, many URLs
  // carry no userinfo and so get as far as the later parts. The ports, queries, fragments and
  // wrappers use the same device.
  const std::vector<std::string> userinfos = {
      "",   "",     "",        "user@", "us er:pa:ss@", "@", "a@b@", "%41:b@", "\xc3\xa9:x@",
      ":@", "uv:@", "[x]|^:y@"};
  // Many hosts sit next to a limit: 4294967295 is the largest IPv4 number and 4294967296 is one
  // too many; "1.2.3.4.5" has a part too many; "09" looks octal but has a digit that octal lacks.
  // In "1.2.0x100" the last part is 256 and fills two bytes, giving 1.2.1.0.
  const std::vector<std::string> hosts = {"example.com",
                                          "EXAMPLE.com",
                                          "a..b",
                                          "127.0.0.1",
                                          "0x7f.1",
                                          "0177.0.0.1",
                                          "4294967295",
                                          "4294967296",
                                          "1.2.3.4.5",
                                          "1.2.3.",
                                          "1.2.3.4.",
                                          "[::1]",
                                          "[1:0:0:0:0:0:0:1]",
                                          "[0:0::1:0:0]",
                                          "[::ffff:192.168.0.1]",
                                          "[1::2::3]",
                                          "[g::]",
                                          "ex%41mple.com",
                                          "ex ample",
                                          "a<b",
                                          "",
                                          "a^b",
                                          "a|b",
                                          "09",
                                          "0x",
                                          "1.0x",
                                          "localhost",
                                          "foo.0x10",
                                          "0.0.0.0",
                                          "a.b.c.d.e",
                                          "%2e",
                                          "1.2.0x100",
                                          "0xffffffff",
                                          "[1:2:3:4:5:6:7:8]",
                                          "[1:2:3:4:5:6:7:8:9]",
                                          "[::1.2.3.4]",
                                          "[::1.2.3]",
                                          "h%zzx",
                                          "a%00b",
                                          "A-B_c~d",
                                          "[0:0:1:0:0:1:0:0]",
                                          "255.255.255.255.",
                                          "0..1",
                                          "$x!'()*+,;=&"};
  // 65535 and 65536 lie on either side of the limit, and the twenty-digit port would overflow an
  // accumulator that checked the range only at the end.
  const std::vector<std::string> ports = {"",       "",     "",      ":",
                                          ":80",    ":443", ":0080", ":65535",
                                          ":65536", ":8a",  ":21",   ":99999999999999999999"};
  const std::vector<std::string> paths = {"",
                                          "/",
                                          "/a/b",
                                          "/a/./b/../c",
                                          "/%2e/%2E%2e/x",
                                          "/a b{c}",
                                          "\\x\\y",
                                          "/\xc3\xbc/\x01",
                                          "/a/..",
                                          "/.",
                                          "/^`|",
                                          "/%2e%2E",
                                          "/a/b/../../../c",
                                          "/C|/x",
                                          "/c:/../..",
                                          "/{{target}}-{{arch}}/{{current_version}}",
                                          "/'\"<>",
                                          "/a%2fb",
                                          "/\x7f"};
  const std::vector<std::string> queries = {
      "",   "",      "?", "?a=b c", "?{x}'\"<>", "?\xc3\xbc", "?v={{current_version}}&c=d",
      "?#", "?\x01`"};
  const std::vector<std::string> fragments = {"", "", "#", "#frag ment`", "#\xc3\xbc<>{}", "#a#b"};
  const std::vector<std::string> wrappers = {"", "", "", " ", "\t", "\x01", "\n"};
  const std::vector<std::string> opaque = {"mailto:me@x.com",     "foo:bar baz?q {x}#f g",
                                           "javascript:alert(1)", "data:text/plain,hi there",
                                           "urn:a:\xc3\xbc\x01",  "sc:\\../"};
  // The fixed seed gives the same list on repeated runs of one build, so a reported mismatch can
  // be reproduced. Adding or reordering pieces changes the URLs that follow from it.
  std::mt19937_64 rng(20260301);
  // The list must not be empty, as the remainder by zero is undefined.
  auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string url;
    // About one URL in ten has an opaque path; the others are assembled part by part.
    if (rng() % 10 == 0) {
      url = pick(opaque);
    } else {
      url = pick(schemes) + pick(separators) + pick(userinfos) + pick(hosts) + pick(ports) +
            pick(paths) + pick(queries) + pick(fragments);
      // A tab or newline inside is removed wherever it stands.
      if (rng() % 8 == 0) {
        // The position may equal the length, which appends. The loop then moves past UTF-8
        // continuation bytes (10xxxxxx): in C3 BC, a position at BC moves on by one. Splitting the
        // character would leave invalid UTF-8, on which the JSON dump in the test below throws.
        size_t at = rng() % (url.size() + 1);
        while (at < url.size() && (static_cast<unsigned char>(url[at]) & 0xC0) == 0x80) ++at;
        url.insert(at, rng() % 2 ? "\t" : "\n");
      }
    }
    out.push_back(pick(wrappers) + url + pick(wrappers));
  }
  return out;
}

TEST(UrlParse, AgreesWithNodeOnGeneratedUrls) {
  const std::vector<std::string> inputs = generated_urls(600);
  testing::TempTree tree;
  const std::string input_file = tree.path("inputs.json");
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the command below reads it.
  std::ofstream(input_file) << nlohmann::json(inputs).dump();
  const std::string command =
      std::string(VORPANE_NODE) + " " + VORPANE_URL_REFERENCE + " " + input_file;
  // popen captures standard output only; what the command writes to standard error is not part of
  // the text that gets parsed.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  // pclose waits for the command and returns its status, so it comes after the output has been
  // read to its end. Checking it before parsing reports a failed run as such instead of as a JSON
  // exception.
  ASSERT_EQ(::pclose(pipe), 0) << "node failed: " << output;
  const nlohmann::json expected = nlohmann::json::parse(output);
  // Results are matched to inputs by index, with null standing for a URL that Node refuses. A
  // different count would pair the wrong entries or run past the end, so the test stops here.
  ASSERT_EQ(expected.size(), inputs.size());

  size_t accepted = 0;
  size_t refused_hosts = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto url = url_parse(inputs[i]);
    const nlohmann::json& node = expected[i];
    // This comes before the look at Node's answer because the refusal is expected whichever way
    // Node decides. Any other error falls through and is compared.
    if (!url && error_message(url.error()) == "non-ASCII host names are not supported") {
      ++refused_hosts;  // Node converts such hosts; this parser refuses them on purpose
      continue;
    }
    if (node.is_null()) {
      // The streamed message is evaluated only when the check fails, so href() is called only on a
      // URL that was in fact parsed.
      EXPECT_FALSE(url) << "Node refuses " << nlohmann::json(inputs[i]) << ", we give "
                        << url->href();
      continue;
    }
    ++accepted;
    // An ASSERT and not an EXPECT, because the lines below use the parsed URL; one failure here
    // therefore ends the whole comparison.
    ASSERT_TRUE(url) << "Node accepts " << nlohmann::json(inputs[i]) << " as " << node
                     << ", we refuse: " << error_message(url.error());
    std::string href = url->href();
    // Node 20 leaves the path of a non-special URL empty where a ".." segment goes past its
    // root; the standard keeps one empty segment there ("foo://h/.." is "foo://h/").
    if (!url->special() && url->pathname() == "/" && node != href) {
      // Only the path is emptied, on a copy, and the result is compared again. A difference in
      // another component still fails, so the exception hides no more than the one "/".
      Url without = *url;
      without.path.clear();
      href = without.href();
    }
    EXPECT_EQ(href, node.get<std::string>()) << nlohmann::json(inputs[i]);
  }
  // The generator reaches both outcomes in quantity.
  EXPECT_GT(accepted, 150u);
  // What remains after the subtraction are the URLs that Node refuses, other than those counted
  // under refused_hosts. Of the 600 inputs, more than 100 must be of this kind; otherwise a change
  // to the pieces could leave refusals almost untested while the test still passed.
  EXPECT_GT(inputs.size() - accepted - refused_hosts, 100u);
}

}  // namespace
}  // namespace vorpane::updater
