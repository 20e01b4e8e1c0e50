// Serving the compiled-in interface: lookups, the start-page fallback, the policy header, and
// the plugin grant of the page.
#include "lib/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <future>

#include "lib/bridge.h"
#include "shell/fakes.h"

namespace vorpane::shell {
namespace {

std::vector<unsigned char> pack(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  // size goes in as the room in out and comes back as the compressed length, so out has to be cut
  // to it afterwards; the entry would otherwise carry trailing bytes that are no part of the
  // stream.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// The entries hold raw pointers into the buffers that data owns, so data has to live, unchanged,
// for as long as a server uses the assets. The constructor fills the vectors first and builds
// assets from them last.
struct Table {
  std::vector<std::vector<unsigned char>> data;
  std::vector<AssetEntry> entries;
  std::vector<std::string_view> scripts{"'sha256-AAA='", "'sha256-BBB='"};
  std::vector<std::string_view> inline_hashes{"'sha256-INLINE='"};
  std::vector<PageHashes> pages;
  EmbeddedAssets assets;

  Table() {
    // The picture's text is given with its length, 6, because it contains a NUL at which a plain
    // literal would end.
    const std::pair<std::string_view, std::string_view> files[] = {
        {"/index.html", "<html>start</html>"},
        {"/_app/immutable/nodes/9.DqOcJ2Tl.js", "export const x = 1;"},
        {"/about.html", "<html>about</html>"},
        {"/docs/index.html", "<html>docs</html>"},
        {"/favicon.png", std::string_view("\x89PNG\0\1", 6)},
    };
    data.reserve(std::size(files));
    for (const auto& [key, text] : files) {
      data.push_back(pack(text));
      entries.push_back({key, data.back().data(), data.back().size()});
    }
    pages.push_back({"/index.html", inline_hashes});
    assets = {entries, scripts, pages};
  }
};

TEST(AssetServer, LookupsAndFallback) {
  Table t;
  AppConfig config = app_config();
  AssetServer server(t.assets, config);
  struct Case {
    const char* path;
    const char* key;
    bool fell_back;
  };
  // An empty path and "/" reach the start page without counting as a fallback. /about is found by
  // adding .html and /docs/ by adding index.html. Keys are matched by case, so /INDEX.HTML is an
  // unknown path that merely falls back to the same page.
  const Case cases[] = {
      {"/", "/index.html", false},
      {"", "/index.html", false},
      {"/index.html", "/index.html", false},
      {"/about", "/about.html", false},
      {"/docs/", "/docs/index.html", false},
      {"/_app/immutable/nodes/9.DqOcJ2Tl.js", "/_app/immutable/nodes/9.DqOcJ2Tl.js", false},
      {"/settings", "/index.html", true},
      {"/duplicates/deep/link", "/index.html", true},
      {"/INDEX.HTML", "/index.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool fell_back = false;
    auto served = server.serve(c.path, &fell_back);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(fell_back, c.fell_back);
  }
  auto png = server.serve("/favicon.png");
  EXPECT_EQ(png->body, std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(png->content_type, "image/png");
}

TEST(AssetServer, PolicyOnlyOnPagesWithEveryHash) {
  Table t;
  AppConfig config = app_config();
  AssetServer server(t.assets, config);
  auto page = server.serve("/");
  EXPECT_EQ(page->body, "<html>start</html>");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page->content_security_policy.has_value());
  const std::string& csp = *page->content_security_policy;
  // The script hashes come first, in table order, and the hashes of the page's own inline scripts
  // follow. The other directives are looked up one by one, so their order in the header is left
  // open.
  EXPECT_NE(csp.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-INLINE='"),
            std::string::npos)
      << csp;
  for (const char* d :
       {"default-src 'self'", "object-src 'none'", "base-uri 'self'", "img-src 'self' data: blob:",
        "font-src 'self' data:", "style-src 'self' 'unsafe-inline'"}) {
    EXPECT_NE(csp.find(d), std::string::npos) << d;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  auto script = server.serve("/_app/immutable/nodes/9.DqOcJ2Tl.js");
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(script->content_security_policy.has_value());
}

TEST(AssetServer, DamagedEntryAndMissingStartPage) {
  const unsigned char junk[] = {0xFF, 0xFF, 0xFF};
  // The bytes are no Brotli stream, so the entry is found but cannot be unpacked, and the answer
  // is empty. /other fails for another reason: the table has no /index.html to fall back to.
  const AssetEntry entries[] = {{"/a.js", junk, sizeof junk}};
  EmbeddedAssets assets{entries, {}, {}};
  AppConfig config = app_config();
  AssetServer server(assets, config);
  EXPECT_FALSE(server.serve("/a.js").has_value());
  EXPECT_FALSE(server.serve("/other").has_value());
}

TEST(Bridge, PluginCommandsFollowTheGrant) {
  testing::Harness h;
  AppConfig config = app_config();
  Bridge bridge(h.table, h.context, config);
  auto call = [&](std::string_view window, std::string_view name, std::string_view args) {
    // The callback writes to this local, which is returned as soon as bridge.call comes back. The
    // helper therefore suits only commands answered in place; a later answer would write to a
    // variable that is gone.
    Reply out;
    bridge.call(window, name, args, [&](Reply r) { out = std::move(r); });
    return out;
  };
  EXPECT_EQ(call("main", "plugin:app|version", "{}").body, "\"1.0.10\"");
  const Reply listen = call("main", "plugin:event|listen", R"({"event":"update-progress"})");
  EXPECT_TRUE(listen.ok);
  for (const char* name : {"plugin:clipboard-manager|write_text", "plugin:log|log",
                           "plugin:mw-updater|check", "plugin:fs|read_file"}) {
    const Reply r = call("main", name, "{}");
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, std::string(name) + " not allowed by the permissions of this window");
  }
  // The grant belongs to the window's label: main was given this very command above.
  EXPECT_FALSE(call("other", "plugin:app|version", "{}").ok);
  EXPECT_EQ(call("main", "no_such", "{}").body, "Command no_such not found");
  EXPECT_FALSE(call("main", "get_version", "{not json").ok);
  EXPECT_EQ(call("main", "get_version", "").body, std::string("\"") + engine_version() + "\"");

  std::vector<std::pair<std::string, std::string>> sent;
  bridge.set_event_sink(
      [&](const std::string& e, const std::string& p) { sent.emplace_back(e, p); });
  bridge.emit("update-progress", Json{{"downloaded", 5}, {"total", nullptr}});
  // Only an event that a window listens to reaches the sink. The listen call above asked for
  // update-progress alone, so one of the two emits arrives.
  bridge.emit("not-listened", Json::object());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, R"({"downloaded":5,"total":null})");
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  const auto nest = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    const char* name;
    std::string text;
    bool too_deep;
  };
  // The limit applies to the depth at one moment, not to the number of brackets: 200 levels closed
  // and 200 opened again peak at 200. Closers before any opener must not wrap the count below
  // zero, or the nest after them would look too deep.
  const Case cases[] = {
      {"at the limit", nest(kMaxJsonDepth), false},
      {"one past it", nest(kMaxJsonDepth + 1), true},
      {"objects and arrays mixed",
       [] {
         std::string t;
         // The loop includes its upper bound, so it opens one level more than the limit. Nothing
         // is closed: the check has to answer for text that is not complete JSON.
         for (size_t i = 0; i <= kMaxJsonDepth; ++i) t += i % 2 ? "[" : "{\"k\":";
         return t;
       }(),
       true},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", false},
      {"escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", false},
      {"closed levels do not add up", nest(200) + nest(200), false},
      {"stray closers first", std::string(10, ']') + nest(kMaxJsonDepth), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_too_deep(c.text), c.too_deep);
  }
}

// Arguments nested past the limit are refused before they are parsed or copied into a job; a
// command answered in place and one run in the background are treated alike.
TEST(Bridge, DeeplyNestedArgumentsAreRefusedBeforeDispatch) {
  testing::Harness h;
  h.table.add({"probe", CommandKind::kAsync,
               [](const CallContext&, const Args&) { return Reply::value(true); }});
  AppConfig config = app_config();
  Bridge bridge(h.table, h.context, config);
  for (const char* command : {"get_version", "probe"}) {
    // The first depth is the smallest one refused. The expected message spells the limit out as
    // 256, so that text and kMaxJsonDepth have to change together.
    for (size_t depth : {kMaxJsonDepth + 1, size_t{20000}, size_t{100000}}) {
      SCOPED_TRACE(std::string(command) + " at depth " + std::to_string(depth));
      std::promise<Reply> answered;
      bridge.call("main", command, std::string(depth, '[') + std::string(depth, ']'),
                  [&](Reply r) { answered.set_value(std::move(r)); });
      // Waiting on the future serves both kinds of command: the promise is already set when the
      // reply came in place, and set from the background otherwise.
      const Reply r = answered.get_future().get();
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.body, "the arguments of command " + std::string(command) +
                            " are too deeply nested (more than 256 levels)");
    }
    std::promise<Reply> answered;
    // One object around 200 arrays is 201 levels, below the limit, so both commands run; this
    // shows that the refusals above came from the depth and not from the shape of the arguments.
    bridge.call("main", command, "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}",
                [&](Reply r) { answered.set_value(std::move(r)); });
    EXPECT_TRUE(answered.get_future().get().ok);
  }
}

}  // namespace
}  // namespace vorpane::shell
