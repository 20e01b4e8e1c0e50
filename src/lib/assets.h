// The compiled-in interface assets and how a request is answered from them.
//
// Each entry is one file of the built interface, brotli-compressed, keyed by its path with a
// leading "/". An unknown path is answered with the start page so that a reload or a deep link
// starts the interface, whose router then shows the page. HTML answers carry the content
// security policy with the script hashes computed when the table was built.
#ifndef VORPANE_SHELL_LIB_ASSETS_H_
#define VORPANE_SHELL_LIB_ASSETS_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/app_config.h"

namespace vorpane::shell {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  size_t size;
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;  // sorted
  std::span<const PageHashes> pages;
};

// The application's table, generated from the built interface.
const EmbeddedAssets& embedded_assets();

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;
};

class AssetServer {
 public:
  AssetServer(const EmbeddedAssets& assets, const AppConfig& config);

  // The answer for a decoded request path (query removed); nullopt only when the table has no
  // start page. `fell_back` is set when the start page answered an unknown path.
  std::optional<ServedAsset> serve(std::string_view path, bool* fell_back = nullptr) const;

  size_t size() const { return index_.size(); }

 private:
  const AssetEntry* lookup(std::string_view key) const;

  const EmbeddedAssets& assets_;
  const AppConfig& config_;
  std::unordered_map<std::string_view, const AssetEntry*> index_;
  std::unordered_map<std::string_view, std::span<const std::string_view>> pages_;
};

// The content type by file extension.
std::string_view content_type_for(std::string_view key);

// Decompresses one brotli stream; nullopt when it is damaged.
std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_ASSETS_H_
