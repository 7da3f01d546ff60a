// Key derivation, the AES-256-GCM envelope, Base64 and X25519.
#include "crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "util/fatal.h"
#include "util/random.h"

namespace crypto {
namespace {

// Deleters, so that each OpenSSL object is freed on every return path, failures included.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// EVP takes lengths as int: long inputs go through in slices.
constexpr size_t kSlice = size_t{1} << 30;

// The cipher is set up first without key or nonce, so that the nonce length can be set before the
// nonce itself is loaded. Any refusal returns null and frees the half-built context.
CipherCtx gcm_context(const Key& key, std::span<const uint8_t> nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) {
    return nullptr;
  }
  return ctx;
}

// Runs the cipher over the input into out (same length); false on a refusal.
bool cipher_update(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> in, uint8_t* out) {
  // Slices of at most 2^30 bytes keep each length within int; an empty input runs no update and
  // succeeds.
  size_t done = 0;
  while (done < in.size()) {
    const size_t n = std::min(kSlice, in.size() - done);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(n)) != 1) return false;
    if (static_cast<size_t>(written) != n) return false;  // GCM is a stream mode: never holds bytes back
    done += n;
  }
  return true;
}

// Null when OpenSSL refuses the 32 raw bytes.
Pkey private_pkey(const Key& private_key) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), Key::size()));
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value 0 to 63 of a character of the standard alphabet; -1 for anything else, '=' included,
// which the caller handles itself.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// OPENSSL_cleanse is used because a plain store that is never read again may be optimised away; a
// null pointer or a zero size does nothing.
void wipe(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

// Every Key clears its bytes when it is destroyed, so key material does not linger in freed
// memory.
Key::~Key() { wipe(bytes_.data(), bytes_.size()); }

// CRYPTO_memcmp takes the same time wherever the bytes differ.
bool Key::operator==(const Key& other) const { return CRYPTO_memcmp(data(), other.data(), size()) == 0; }

namespace {

// Writes length bytes into out or ends the program: any size above INT_MAX, or a refusal by
// OpenSSL, is fatal, so callers never see a partial key.
void pbkdf2_into(std::string_view password, std::span<const uint8_t> salt, int iterations, uint8_t* out,
                 size_t length) {
  // A non-null pointer also for the empty password: it is a password all the same.
  static const char kEmpty = 0;
  const char* pass = password.empty() ? &kEmpty : password.data();
  if (password.size() > static_cast<size_t>(INT_MAX) || salt.size() > static_cast<size_t>(INT_MAX) ||
      length > static_cast<size_t>(INT_MAX) ||
      PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length), out) != 1) {
    util::fatal("key derivation");
  }
}

}  // namespace

// Bytes of whatever length the caller asks for, under its own salt and iteration count.
Bytes pbkdf2_sha256(std::string_view password, std::span<const uint8_t> salt, int iterations, size_t length) {
  Bytes out(length);
  pbkdf2_into(password, salt, iterations, out.data(), out.size());
  return out;
}

// The envelope key: kIterations rounds over a salt of kSaltSize bytes, with exactly Key::size()
// bytes out.
Key key_derive(std::string_view password, std::span<const uint8_t, kSaltSize> salt) {
  Key key;
  pbkdf2_into(password, salt, kIterations, key.data(), Key::size());
  return key;
}

// A fresh random nonce on each call, since reusing a nonce under one key breaks GCM.
Bytes blob_encrypt(const Key& key, std::span<const uint8_t> plaintext) {
  const auto nonce = util::random12();
  return blob_encrypt_with_nonce(key, nonce, plaintext);
}

Bytes blob_encrypt_with_nonce(const Key& key, std::span<const uint8_t, kNonceSize> nonce,
                              std::span<const uint8_t> plaintext) {
  // Layout: the nonce, then ciphertext of the plaintext's length, then the tag; 100 bytes of
  // plaintext give kNonceSize + 100 + kTagSize bytes.
  Bytes out(kNonceSize + plaintext.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  CipherCtx ctx = gcm_context(key, nonce, true);
  int tail = 0;
  // Final writes no bytes in GCM (tail must stay 0), and then the tag is fetched into the last
  // kTagSize bytes; any failure is fatal.
  if (!ctx || !cipher_update(ctx.get(), plaintext, out.data() + kNonceSize) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + plaintext.size(), &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + plaintext.size()) != 1) {
    util::fatal("encrypt");
  }
  return out;
}

// failed is sticky: once any step refuses, or once finish has run, the opener only ever reports
// failure.
struct EnvelopeOpener::State {
  CipherCtx ctx;
  bool failed = false;
};

EnvelopeOpener::EnvelopeOpener(const Key& key, std::span<const uint8_t, kNonceSize> nonce)
    : state_(std::make_unique<State>()) {
  state_->ctx = gcm_context(key, nonce, false);
  state_->failed = !state_->ctx;
}

EnvelopeOpener::~EnvelopeOpener() = default;

// Decrypts into out, which has the ciphertext's length; out means nothing until finish returns
// true, and after a failure later updates skip decryption.
void EnvelopeOpener::update(std::span<const uint8_t> ciphertext, uint8_t* out) {
  if (state_->failed || !cipher_update(state_->ctx.get(), ciphertext, out)) state_->failed = true;
}

// True only when every update succeeded and the tag matches; a second call returns false, because
// the first call marks the opener spent.
bool EnvelopeOpener::finish(std::span<const uint8_t, kTagSize> tag) {
  if (state_->failed) return false;
  state_->failed = true;  // spent
  // SET_TAG takes a writable pointer, though it only copies the tag.
  std::array<uint8_t, kTagSize> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  int tail = 0;
  // Final writes no plaintext in GCM, so this buffer receives nothing, and tail must be 0.
  uint8_t none[16];
  return EVP_CIPHER_CTX_ctrl(state_->ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected.data()) ==
             1 &&
         EVP_DecryptFinal_ex(state_->ctx.get(), none, &tail) == 1 && tail == 0;
}

// The ciphertext is whatever lies between the leading nonce and the trailing tag, as
// blob_encrypt_with_nonce lays them out.
std::optional<Bytes> blob_decrypt(const Key& key, std::span<const uint8_t> envelope) {
  if (envelope.size() < kEnvelopeOverhead) return std::nullopt;
  EnvelopeOpener opener(key, envelope.first<kNonceSize>());
  // The plaintext grows in scratch space and leaves only once the tag checks
  // out; otherwise the scratch is wiped.
  Bytes scratch(envelope.size() - kEnvelopeOverhead);
  opener.update(envelope.subspan(kNonceSize, scratch.size()), scratch.data());
  if (!opener.finish(envelope.last<kTagSize>())) {
    wipe(scratch);
    return std::nullopt;
  }
  return scratch;
}

// Padded standard Base64: each 3 bytes become 4 characters, and a final 1 or 2 bytes become 2 or 3
// characters followed by one or two '='; 4 bytes give 8 characters.
std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // (n + 2) / 3 * 4 rounds up to whole groups, so 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Only canonical padded text decodes: its length is a multiple of 4, '=' appears only in the third
// or fourth place of the last group with nothing after it, and the padding bits are zero. Empty
// text gives empty bytes.
std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int fill = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // A '=' anywhere else falls through to b64_value, which rejects it.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++fill;
        continue;
      }
      if (fill > 0) return std::nullopt;  // a character after "="
      v[j] = b64_value(c);
      if (v[j] < 0) return std::nullopt;
    }
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // Each '=' removes one byte: one '=' leaves 2 bytes from the group, and two leave 1.
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (fill < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (fill < 1) out.push_back(static_cast<uint8_t>(n));
    // Bits under the fill must be zero, or two texts would decode alike.
    if ((fill == 2 && (n & 0xFFFF) != 0) || (fill == 1 && (n & 0xFF) != 0)) return std::nullopt;
  }
  return out;
}

// OpenSSL derives the public key from the raw private one; any refusal is fatal, unlike in
// x25519_shared.
Key x25519_public(const Key& private_key) {
  Pkey pkey = private_pkey(private_key);
  std::array<uint8_t, 32> pub{};
  size_t len = pub.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len) != 1 || len != pub.size()) {
    util::fatal("x25519");
  }
  return Key(pub);
}

// Any refusal, from either key or from the derivation, gives nullopt instead of ending the
// program.
std::optional<Key> x25519_shared(const Key& private_key, const Key& peer_public) {
  Pkey own = private_pkey(private_key);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), Key::size()));
  if (!own || !peer) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Key shared;
  size_t len = Key::size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != Key::size()) {
    return std::nullopt;
  }
  // A low-order peer key yields the all-zero secret: it would key every file
  // alike, so it is refused (OpenSSL refuses it too; this does not rely on that).
  static const Key kZero;
  if (shared == kZero) return std::nullopt;
  return shared;
}

}  // namespace crypto
