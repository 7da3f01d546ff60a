/*
 * Serves page files from a generated table of Brotli-compressed entries. A map from path to table
 * entry is built on the first lookup and reused after that. asset_get finds the entry,
 * decompresses it into a buffer of the recorded raw size and returns it with its MIME type, while
 * asset_paths reads the table directly, without the map.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <unordered_map>

#include "platform/assets_table.h"

namespace platform {
namespace {

using assets_detail::Entry;

// Built once: a hash map from path to entry gives the constant-time lookup.
const std::unordered_map<std::string_view, const Entry*>& index() {
  // A function-local static, so it is built once with thread-safe initialization. Its keys view
  // the table's path strings, which have static storage. If a path appears twice, emplace keeps
  // the first entry.
  static const std::unordered_map<std::string_view, const Entry*> map = [] {
    std::unordered_map<std::string_view, const Entry*> m;
    for (size_t i = 0; i < assets_detail::kEntryCount; ++i) m.emplace(assets_detail::kEntries[i].path, &assets_detail::kEntries[i]);
    return m;
  }();
  return map;
}

}  // namespace

std::optional<Asset> asset_get(std::string_view path) {
  const auto& map = index();
  const auto it = map.find(path);
  if (it == map.end()) return std::nullopt;
  const Entry& e = *it->second;
  // The buffer is sized from raw_size up front. The decoder writes into it and sets size to the
  // number of bytes it produced.
  Asset asset{e.mime, std::string(e.raw_size, '\0')};
  size_t size = e.raw_size;
  const auto rc = BrotliDecoderDecompress(e.size, e.data, &size, reinterpret_cast<uint8_t*>(asset.bytes.data()));
  // A decoding error or a byte count other than raw_size gives nothing, rather than a short or
  // partly filled file.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != e.raw_size) return std::nullopt;
  return asset;
}

std::vector<std::string> asset_paths() {
  std::vector<std::string> out;
  // Walks exactly kEntryCount entries, so the closing entry with a null path is not listed.
  for (size_t i = 0; i < assets_detail::kEntryCount; ++i) out.emplace_back(assets_detail::kEntries[i].path);
  return out;
}

}  // namespace platform
