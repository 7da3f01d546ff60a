// Sealed screenshot files: each picture encrypted to the vault's public key
// under a one-time X25519 key pair, so that writing one needs no password.
#include "crypto/crypto.h"

#include <openssl/evp.h>

#include <cstring>

#include "util/fatal.h"
#include "util/random.h"

namespace crypto {
namespace {

// Names the sealing scheme and its version in the per-file key hash; never
// stored in a file. Every sealed file ever written depends on these exact
// 11 bytes: they must never change.
constexpr std::string_view kShotKeyLabel = "zqs1-x25519";
static_assert(kShotKeyLabel.size() == 11);

Key key_at(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 32> raw{};
  std::copy(bytes.begin(), bytes.begin() + 32, raw.begin());
  return Key(raw);
}

}  // namespace

Key shot_key(const Key& shared, const Key& one_time_public, const Key& recipient_public) {
  std::array<uint8_t, 11 + 32 * 3> input{};
  std::memcpy(input.data(), kShotKeyLabel.data(), kShotKeyLabel.size());
  std::memcpy(input.data() + 11, shared.data(), 32);
  std::memcpy(input.data() + 43, one_time_public.data(), 32);
  std::memcpy(input.data() + 75, recipient_public.data(), 32);
  Key key;
  unsigned int len = 0;
  const bool hashed = EVP_Digest(input.data(), input.size(), key.data(), &len, EVP_sha256(), nullptr) == 1;
  wipe(input.data(), input.size());
  if (!hashed || len != Key::size()) util::fatal("sha256");
  return key;
}

bool is_sealed(std::span<const uint8_t> file) {
  return file.size() >= kShotMagic.size() && std::memcmp(file.data(), kShotMagic.data(), kShotMagic.size()) == 0;
}

std::optional<Bytes> shot_seal(std::span<const uint8_t> jpeg, std::string_view vault_pub) {
  const auto decoded = base64_decode(vault_pub);
  if (!decoded || decoded->size() != Key::size()) return std::nullopt;
  const Key recipient = key_at(*decoded);
  const Key one_time(util::random32());
  const Key one_time_public = x25519_public(one_time);
  const auto shared = x25519_shared(one_time, recipient);
  if (!shared) return std::nullopt;  // a low-order key: nothing may be written
  const Key file_key = shot_key(*shared, one_time_public, recipient);
  const Bytes envelope = blob_encrypt(file_key, jpeg);

  Bytes file;
  file.reserve(kShotHeader + envelope.size());
  file.insert(file.end(), kShotMagic.begin(), kShotMagic.end());
  file.insert(file.end(), one_time_public.data(), one_time_public.data() + Key::size());
  file.insert(file.end(), envelope.begin(), envelope.end());
  return file;
}

std::optional<Bytes> shot_open(const Key& vault_private, std::span<const uint8_t> file) {
  if (!is_sealed(file) || file.size() < kShotHeader + kEnvelopeOverhead) return std::nullopt;
  // The recipient key in the hash comes from the private key in hand, never
  // from the settings, so a file opens only with the vault it was sealed to.
  const Key own_public = x25519_public(vault_private);
  const Key one_time_public = key_at(file.subspan(4, 32));
  const auto shared = x25519_shared(vault_private, one_time_public);
  if (!shared) return std::nullopt;
  const Key file_key = shot_key(*shared, one_time_public, own_public);
  return blob_decrypt(file_key, file.subspan(kShotHeader));
}

}  // namespace crypto
