// The embedded pages: brotli-compressed files compiled into the program,
// looked up by absolute path and decompressed only when served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

struct Asset {
  std::string_view path;          // absolute, e.g. "/index.html"
  std::string_view content_type;
  const unsigned char* data;      // brotli stream
  size_t size;
  size_t raw_size;                // bytes after decompression
};

struct AssetTable {
  std::span<const Asset> entries;
  const Asset* (*find)(std::string_view path);  // exact path; null when absent
};

// The hash of the build-time perfect-hash map (FNV-1a mixed with a seed).
constexpr uint32_t asset_hash(std::string_view s, uint32_t seed) {
  uint32_t h = 2166136261u ^ seed;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h ^ (h >> 15);
}

// The Observer panel's files, generated from panel/ at build time.
extern const AssetTable ASSET_TABLE;

// Decompresses one whole brotli stream of at most cap bytes. Trailing bytes
// after the stream, a truncated stream or a larger output are refused.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, size_t cap);
Result<std::string> decompress_asset(const Asset& a);

}  // namespace qv
