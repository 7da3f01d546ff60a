// Password keys, authenticated envelopes, the vault's wrapped key pair and
// sealed screenshot files, all on OpenSSL's EVP interface.
//
// Envelope: nonce (12) | AES-256-GCM ciphertext | tag (16), no associated data.
// Passwords are byte strings with an explicit length: an empty one, or one
// holding NUL bytes, is still a password.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crypto {

using Bytes = std::vector<uint8_t>;

// The bytes of text held in a std::string (a JPEG, a file read whole) seen as
// this module's byte type, without a copy.
inline std::span<const uint8_t> byte_view(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// 32 bytes of key material, overwritten with zeros whenever a copy goes away.
class Key {
 public:
  Key() = default;
  explicit Key(const std::array<uint8_t, 32>& bytes) : bytes_(bytes) {}
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key();

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return 32; }
  std::span<const uint8_t, 32> span() const { return bytes_; }
  bool operator==(const Key& other) const;

 private:
  std::array<uint8_t, 32> bytes_{};
};

inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kEnvelopeOverhead = kNonceSize + kTagSize;
inline constexpr int kIterations = 210000;

// PBKDF2-HMAC-SHA256, 210000 iterations, one 32-byte block.
Key key_derive(std::string_view password, std::span<const uint8_t, kSaltSize> salt);

// Standard PBKDF2-HMAC-SHA256 with any parameters (known-answer checks).
Bytes pbkdf2_sha256(std::string_view password, std::span<const uint8_t> salt, int iterations, size_t length);

// Seals any plaintext, the empty one included: nonce | ciphertext | tag.
Bytes blob_encrypt(const Key& key, std::span<const uint8_t> plaintext);

// The same under a nonce the caller chose (known-answer checks only: a nonce
// must never repeat under one key).
Bytes blob_encrypt_with_nonce(const Key& key, std::span<const uint8_t, kNonceSize> nonce,
                              std::span<const uint8_t> plaintext);

// The plaintext, or nothing when the envelope is short, altered or under
// another key. Nothing of the plaintext leaves before the tag has checked out.
std::optional<Bytes> blob_decrypt(const Key& key, std::span<const uint8_t> envelope);

// Opens an envelope too large to hold, piece by piece: the nonce first, then
// the ciphertext in pieces of any size, then the tag. Each piece's plaintext
// comes out at once but proves nothing until finish has checked the tag, so
// the caller keeps it where nothing else can read or use it until then.
class EnvelopeOpener {
 public:
  EnvelopeOpener(const Key& key, std::span<const uint8_t, kNonceSize> nonce);
  ~EnvelopeOpener();
  EnvelopeOpener(const EnvelopeOpener&) = delete;
  EnvelopeOpener& operator=(const EnvelopeOpener&) = delete;

  // Decrypts the next piece into out, which holds as many bytes as it.
  void update(std::span<const uint8_t> ciphertext, uint8_t* out);
  // Whether the tag vouches for every piece given (compared in constant
  // time). Once only: the opener is spent afterwards.
  [[nodiscard]] bool finish(std::span<const uint8_t, kTagSize> tag);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard Base64 with "=" fill.
std::string base64_encode(std::span<const uint8_t> bytes);
// Canonical text only: fill present, no stray characters, zero trailing bits.
std::optional<Bytes> base64_decode(std::string_view text);

// X25519 (RFC 7748) public key of a private key (the raw bytes, clamped on use).
Key x25519_public(const Key& private_key);
// The shared secret; nothing for a peer key that gives the all-zero secret.
std::optional<Key> x25519_shared(const Key& private_key, const Key& peer_public);

// A new vault: vault_pub (44 characters) and vault_secret (104 characters).
struct VaultKeys {
  std::string vault_pub;
  std::string vault_secret;
};
// With keep, the new private key is also handed to the caller (who must use
// it at once; Key wipes itself).
VaultKeys vault_new(std::string_view password, Key* keep = nullptr);

// Base64 of salt | envelope of the secret under key_derive(password, salt).
std::string secret_wrap(std::string_view password, const Key& secret);
// The private key, or nothing (bad text, wrong password, not 32 bytes inside).
std::optional<Key> secret_unwrap(std::string_view password, std::string_view vault_secret);

// Sealed screenshot files: "ZQS1" | one-time public key (32) | envelope.
inline constexpr std::string_view kShotMagic = "ZQS1";
inline constexpr size_t kShotHeader = 4 + 32;

// The per-file key: SHA-256 of label | shared secret | one-time key | recipient key.
Key shot_key(const Key& shared, const Key& one_time_public, const Key& recipient_public);

// The sealed file of a picture, or nothing when vault_pub is no usable
// X25519 public key (then no file may be written at all).
std::optional<Bytes> shot_seal(std::span<const uint8_t> jpeg, std::string_view vault_pub);

// Whether bytes begin with the sealed-file magic.
bool is_sealed(std::span<const uint8_t> file);

// The picture inside a sealed file, or nothing (no magic, short, other vault, altered).
std::optional<Bytes> shot_open(const Key& vault_private, std::span<const uint8_t> file);

// Overwrites a buffer with zeros in a way the compiler keeps.
void wipe(void* data, size_t size);
inline void wipe(Bytes& bytes) { wipe(bytes.data(), bytes.size()); }

}  // namespace crypto
