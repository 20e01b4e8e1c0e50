// Serving the compiled-in interface.
#include "lib/assets.h"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

namespace vorpane::shell {

// Runs the decoder over the whole input and drains it through a fixed 64 KiB chunk, so the
// decompressed size need not be known beforehand.
std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  size_t available_in = size;
  const uint8_t* next_in = data;
  // This starting value only makes the loop run its first pass; the decoder's own result replaces
  // it.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[65536];
    size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // available_out is the room left in the chunk, so the difference is what this pass produced:
    // 65000 left of 65536 means 536 bytes to append.
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Input that ends too early leaves the loop with a result other than success, and bytes left
  // over after a complete stream are refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    if (key.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

AssetServer::AssetServer(const EmbeddedAssets& assets, const AppConfig& config)
    : assets_(assets), config_(config) {
  // The maps hold views and pointers into the table, not copies, so the table must outlive the
  // server. If a key occurs twice, emplace keeps the first entry.
  for (const AssetEntry& e : assets_.entries) index_.emplace(e.key, &e);
  for (const PageHashes& p : assets_.pages) pages_.emplace(p.key, p.hashes);
}

const AssetEntry* AssetServer::lookup(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

std::optional<ServedAsset> AssetServer::serve(std::string_view path, bool* fell_back) const {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  // The trimmed path gets back the one slash that the keys carry. "/docs/" becomes "/docs", then
  // "/docs.html" and "/docs/index.html" are tried in that order.
  const std::string key = std::string("/").append(path);
  const AssetEntry* entry = lookup(key);
  if (entry == nullptr) entry = lookup(key + ".html");
  if (entry == nullptr) entry = lookup(key + "/index.html");
  if (fell_back != nullptr) *fell_back = false;
  if (entry == nullptr) {
    entry = lookup("/index.html");
    if (entry == nullptr) return std::nullopt;
    if (fell_back != nullptr) *fell_back = true;
    spdlog::debug("asset {} not found; fallback to index.html", key);
  }
  std::optional<std::string> body = brotli_decompress(entry->data, entry->size);
  if (!body) return std::nullopt;
  ServedAsset out;
  out.key = std::string(entry->key);
  out.content_type = std::string(content_type_for(entry->key));
  out.body = std::move(*body);
  // The test uses the key of the entry found, not the requested path, so a start page served as
  // fallback carries its policy as well.
  if (entry->key.ends_with(".html")) {
    auto page = pages_.find(entry->key);
    // Stays empty for a page without a row of its own; the policy then gets the shared script
    // hashes alone.
    std::span<const std::string_view> inline_hashes;
    if (page != pages_.end()) inline_hashes = page->second;
    out.content_security_policy = csp_header(config_, assets_.script_hashes, inline_hashes);
  }
  return out;
}

}  // namespace vorpane::shell
