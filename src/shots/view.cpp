#include "shots/view.h"

#include <openssl/evp.h>

#include <algorithm>

#include "shots/files.h"
#include "shots/image.h"

namespace shots {

bool vault_unlocked() { return false; }

util::Result<std::string> shot_bytes(const std::filesystem::path& path) {
  auto bytes = shot_file_read(path);
  if (!bytes) return util::Error{"gone"};
  if (bytes->size() >= 4 && bytes->compare(0, 4, "ZQS1") == 0) {
    // Sealed pictures open with the vault's key, which arrives with the vault.
    return util::Error{"locked"};
  }
  return std::move(*bytes);
}

std::optional<std::string> thumbnail_jpeg(std::string_view jpeg) {
  const auto image = jpeg_decode(jpeg);
  if (!image) return std::nullopt;
  const auto [w, h] = thumbnail_size(image->width, image->height);
  return jpeg_encode(thumbnail(*image, w, h), 70);
}

std::string base64(std::string_view bytes) {
  std::string out;
  // EVP_EncodeBlock takes an int length: encode in chunks of whole 3-byte groups.
  constexpr size_t kChunk = 3 * (1 << 20);
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - at);
    std::string part((n + 2) / 3 * 4 + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(part.data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
    out.append(part.data(), static_cast<size_t>(len));
  }
  return out;
}

}  // namespace shots
