// The page files embedded in the program: looked up by request path
// ("/index.html") and decompressed on each request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Asset {
  std::string mime;   // "text/javascript; charset=utf-8"
  std::string bytes;  // decompressed
};

// Nothing for a path that is not in the table (or whose bytes do not decompress).
std::optional<Asset> asset_get(std::string_view path);

// Every key of the table, in table order.
std::vector<std::string> asset_paths();

}  // namespace platform
