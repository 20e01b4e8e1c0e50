// The catalogue of the user's main checkouts: the git repositories at and up to four levels below
// each main root, each with the origin key of its "origin" remote, read from the repository's own
// configuration file (no git process runs for it). Also the two small file reads that the
// version-control inspection shares.
#ifndef VORPANE_ENGINE_CLEAN_MAIN_CHECKOUTS_H_
#define VORPANE_ENGINE_CLEAN_MAIN_CHECKOUTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane::engine {

// One repository below a main root.
struct MainCheckout {
  std::string path;        // the folder holding the ".git" folder
  std::string origin_key;  // empty when the configuration gives none
};

// Appends the repositories at and below folder (depth 0 for a main root, given as its real
// path): a folder whose ".git" is a folder (not a file or a link) counts; the walk goes on into
// sub-folders while depth is at most 3, passing over names that begin with ".", build folder
// names and links. Failures only make the catalogue shorter.
void git_find_main_checkouts(std::vector<MainCheckout>& catalogue, std::string_view folder,
                             std::uint64_t depth);

// The url of the [remote "origin"] section of a git configuration text, or none. Only that
// section's first "url" counts; escapes, continuation lines and includes are not read.
std::optional<std::string_view> git_config_origin_url(std::string_view config);

// The bytes of a small file (read in pieces of 16 KiB until the total reaches 1 MiB), the final
// link not followed; none when it cannot be opened. An empty file gives an empty text.
std::optional<std::string> read_small_file(const std::string& path);

// folder + "/.git".
std::string dot_git_path(std::string_view folder);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CLEAN_MAIN_CHECKOUTS_H_
