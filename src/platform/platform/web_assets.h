// The web front end, embedded in the program: each file Brotli-compressed, found by its path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct EmbeddedFile {
  std::string_view path;          // "/index.html", "/assets/index-x.js"
  std::string_view content_type;  // "text/javascript"
  const unsigned char* brotli;    // the compressed bytes
  std::size_t brotli_size;
};

// The files of the built front end; defined by code generated at build time.
std::span<const EmbeddedFile> embedded_frontend();

struct Asset {
  std::string content_type;
  std::string bytes;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

  // The file at `path` ("/" means "/index.html"), decompressed; none when there is no such file
  // or its data does not decompress.
  std::optional<Asset> find(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace platform
