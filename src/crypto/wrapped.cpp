// The vault's key pair and its private half wrapped under the privacy password.
#include "crypto/crypto.h"

#include "util/random.h"

namespace crypto {

VaultKeys vault_new(std::string_view password, Key* keep) {
  const Key secret(util::random32());
  VaultKeys keys;
  // The 32-byte public key becomes 44 Base64 characters.
  keys.vault_pub = base64_encode(x25519_public(secret).span());
  keys.vault_secret = secret_wrap(password, secret);
  // Copied before return, when secret's destructor wipes its own bytes.
  if (keep != nullptr) *keep = secret;
  return keys;  // the secret's working copy is wiped as it goes
}

std::string secret_wrap(std::string_view password, const Key& secret) {
  const auto salt = util::random16();
  const Key key = key_derive(password, salt);
  const Bytes envelope = blob_encrypt(key, secret.span());
  // Stored as salt 16 | nonce 12 | ciphertext 32 | tag 16, which is 76 bytes and 104 Base64
  // characters.
  Bytes stored(salt.begin(), salt.end());
  stored.insert(stored.end(), envelope.begin(), envelope.end());
  return base64_encode(stored);
}

std::optional<Key> secret_unwrap(std::string_view password, std::string_view vault_secret) {
  const auto stored = base64_decode(vault_secret);
  // Anything shorter than the salt cannot be split. The envelope's length is left to blob_decrypt.
  if (!stored || stored->size() < kSaltSize) return std::nullopt;
  const auto bytes = std::span<const uint8_t>(*stored);
  const Key key = key_derive(password, bytes.first<kSaltSize>());
  auto plain = blob_decrypt(key, bytes.subspan(kSaltSize));
  if (!plain) return std::nullopt;
  std::optional<Key> secret;
  // Even under the right password, an envelope of any other length yields nothing, and the
  // plaintext is wiped either way.
  if (plain->size() == Key::size()) {
    secret.emplace();
    std::copy(plain->begin(), plain->end(), secret->data());
  }
  wipe(*plain);
  return secret;
}

}  // namespace crypto
