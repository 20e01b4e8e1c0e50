// The main checkout catalogue and the git configuration reader.
#include "clean/main_checkouts.h"

#include "clean/git_origin.h"
#include "clean/git_runner.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "protection/build_rules.h"

namespace vorpane::engine {

namespace {

// Walks folders from a main root and records each one holding a real .git folder, with a key made
// from its configured origin. For each such folder, git_find_main_checkouts reads the
// configuration through read_small_file, takes the url with git_config_origin_url and passes it to
// git_origin_normalize. A repository is recorded even when one of these steps yields nothing, and
// the walk goes on below it, so nested repositories are found too.
constexpr std::size_t kSmallFileRead = 16384;
constexpr std::size_t kSmallFileLimit = 1048576;
constexpr std::uint64_t kDeepestListedDepth = 3;

std::string_view trim(std::string_view text, std::string_view blanks) {
  while (!text.empty() && blanks.find(text.front()) != std::string_view::npos) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blanks.find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  return text;
}

// The keyword matches in any letter case, but the quoted name must be exactly "origin", because
// git treats subsection names as case-sensitive.
bool is_origin_header(std::string_view name) {
  if (name.size() < 6 || !ascii_iequals(name.substr(0, 6), "remote")) return false;
  return trim(name.substr(6), " \t") == "\"origin\"";
}

}  // namespace

std::string dot_git_path(std::string_view folder) { return platform::join_path(folder, ".git"); }

std::optional<std::string> read_small_file(const std::string& path) {
  int fd = platform::posix_open(path, platform::kORdOnly | platform::kONoFollow);
  if (fd < 0) return std::nullopt;
  std::string content;
  try {
    char chunk[kSmallFileRead];
    // The size is tested before a read, so short reads can carry the text past the limit by less
    // than one chunk. A read error ends the loop like the end of the file, and the bytes so far
    // are returned.
    while (content.size() < kSmallFileLimit) {
      std::int64_t n = platform::posix_read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      content.append(chunk, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    platform::posix_close(fd);
    return std::nullopt;
  }
  platform::posix_close(fd);
  return content;
}

// The result is a view into config, so the caller must keep that text alive while using it.
std::optional<std::string_view> git_config_origin_url(std::string_view config) {
  bool in_origin = false;
  while (!config.empty()) {
    std::string_view line = trim(git_next_line(config), " \t\r\n");
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      // Every complete header sets the flag anew, so a url under a later section such as [remote
      // "backup"] is not taken for origin's.
      in_origin = is_origin_header(trim(line.substr(1, close - 1), " \t"));
      continue;
    }
    if (!in_origin) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!ascii_iequals(trim(line.substr(0, eq), " \t"), "url")) continue;
    std::string_view value = trim(line.substr(eq + 1), " \t");
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

void git_find_main_checkouts(std::vector<MainCheckout>& catalogue, std::string_view folder,
                             std::uint64_t depth) {
  try {
    std::string dot_git = dot_git_path(folder);
    if (platform::posix_stat(dot_git.c_str(), false).is_dir()) {
      MainCheckout found{std::string(folder), {}};
      if (std::optional<std::string> config =
              read_small_file(platform::join_path(dot_git, "config"))) {
        if (std::optional<std::string_view> url = git_config_origin_url(*config)) {
          // A relative url is resolved against the checkout itself, not the process's current
          // folder.
          if (std::optional<std::string> key = git_origin_normalize(*url, folder)) {
            found.origin_key = std::move(*key);
          }
        }
      }
      catalogue.push_back(std::move(found));
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  // A folder at depth 3 is still listed, so its children are examined at depth 4 and the walk ends
  // there.
  if (depth > kDeepestListedDepth) return;
  int fd = platform::posix_open(folder,
                                platform::kORdOnly | platform::kODirectory | platform::kONoFollow);
  if (fd < 0) return;
  platform::DirStream* stream = platform::posix_fdopendir(fd);
  if (stream == nullptr) {
    // Without a stream the descriptor still belongs to this function; once a stream exists,
    // closing the stream closes it too.
    platform::posix_close(fd);
    return;
  }
  try {
    while (const char* entry = platform::posix_readdir(stream)) {
      std::string_view name(entry);
      // The leading dot also covers "." and "..", which would send the walk back into folders it
      // has already seen.
      if (name.empty() || name.front() == '.' || is_build_dir_name(name)) continue;
      std::string child = platform::join_path(folder, name);
      if (!platform::dirstream_stat(stream, entry).stat.is_dir()) continue;
      git_find_main_checkouts(catalogue, child, depth + 1);
    }
  } catch (const std::bad_alloc&) {
  }
  // Placed after the handler so that the stream is closed even when memory ran out during the
  // listing.
  platform::posix_closedir(stream);
}

}  // namespace vorpane::engine
