#include "shots/view.h"

#include "crypto/crypto.h"
#include "shots/files.h"
#include "shots/image.h"
#include "shots/jpeg.h"
#include "shots/vault.h"

namespace shots {

bool vault_unlocked() { return vault_status(); }

util::Result<std::string> shot_bytes(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto file = shot_file_open(path, folder);
  if (!file) return util::Error{"gone"};
  if (file->sealed) return shot_unsealed(*file);
  return shot_file_whole(*file);
}

util::Result<std::string> shot_unsealed(const ShotFile& file) {
  auto bytes = shot_file_whole(file);
  if (!bytes) return bytes;
  // Taken from the vault (which renews its deadline) and used outside its lock.
  const auto key = vault_key();
  if (!key) return util::Error{"locked"};
  auto jpeg = crypto::shot_open(*key, crypto::byte_view(*bytes));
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

}  // namespace shots
