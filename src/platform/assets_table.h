// The layout of the generated asset table (see cmake/embed_assets.cpp).
#pragma once

#include <cstddef>

namespace platform::assets_detail {

struct Entry {
  const char* path;           // "/index.html"
  const char* mime;           // "text/html; charset=utf-8"
  const unsigned char* data;  // Brotli-compressed bytes
  size_t size;                // compressed
  size_t raw_size;            // after decompression
};

// kEntryCount entries, then one with a null path.
extern const Entry kEntries[];
extern const size_t kEntryCount;

}  // namespace platform::assets_detail
