// The origin of a checkout reduced to one key, so that two checkouts of one repository compare
// equal however their origins are written (https, ssh, host:path, with credentials, a port, a
// trailing ".git", other letter case, a relative or "~" path, a "file://" URL); and the origin as
// it may be shown, with credentials hidden.
#ifndef VORPANE_ENGINE_CLEAN_GIT_ORIGIN_H_
#define VORPANE_ENGINE_CLEAN_GIT_ORIGIN_H_

#include <optional>
#include <string>
#include <string_view>

namespace vorpane::engine {

// The key of an origin: "host/path" in ASCII lower case for a remote, "file:" + the real path
// (or the path as written or joined to base when it does not resolve) for a local one. None for a
// blank text, a remote without host or path, or a "~" path with no home folder known. base is the
// folder a relative path is resolved against.
std::optional<std::string> git_origin_normalize(std::string_view origin, std::string_view base);

// Whether a and b are equal when ASCII letters are compared without their case.
bool ascii_iequals(std::string_view a, std::string_view b);

// The local form of a path origin ("file:" + path); used by git_origin_normalize.
std::optional<std::string> git_origin_local_key(std::string_view path, std::string_view base);

// The origin URL as shown to the user: for http and https the whole user information is dropped;
// for other schemes a password becomes "***". A URL without "://" or without user information is
// shown as it is.
std::string git_mask_origin(std::string_view url);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CLEAN_GIT_ORIGIN_H_
