#include "shots/view.h"

#include <openssl/evp.h>

#include <algorithm>
#include <span>

#include "shots/files.h"
#include "shots/image.h"
#include "shots/vault.h"

namespace shots {

bool vault_unlocked() { return vault_status(); }

util::Result<std::string> shot_bytes(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto bytes = shot_file_read(path, folder);
  if (!bytes) return util::Error{"gone"};
  const std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (!crypto::is_sealed(file)) return std::move(*bytes);
  // Taken from the vault (which renews its deadline) and used outside its lock.
  const auto key = vault_key();
  if (!key) return util::Error{"locked"};
  auto jpeg = crypto::shot_open(*key, file);
  if (!jpeg) return util::Error{"bad_key"};
  std::string out(jpeg->begin(), jpeg->end());
  crypto::wipe(*jpeg);
  return out;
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
