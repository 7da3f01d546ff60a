/*
 * Checks update manifests. manifest_read turns a JSON document into text fields, and version_parse
 * and version_newer compare dotted versions piece by piece. Sha256 wraps an OpenSSL digest
 * context. signature_valid checks an Ed25519 signature over the text that signed_message builds
 * from the label, version and digest, so a changed version or digest makes the signature fail.
 */
#include "updater/verify.h"

#include "crypto/crypto.h"
#include "util/text.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace updater {
namespace {

// A missing member, a member that is not a string, or a document that is not an object all give
// "".
std::string member_text(const nlohmann::json& doc, const char* key) {
  if (!doc.is_object()) return "";
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only A to Z change, so an upper-case hex digest in the manifest still matches hex_lower's
// output.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// One piece of a version: "+"? digits, at most 2^64 - 1; anything else is 0.
uint64_t version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Ensures value * 10 + digit stays within 2^64 - 1; a longer number gives 0 rather than
    // wrapping.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Manifest manifest_read(const nlohmann::json& doc) {
  Manifest m;
  m.version = member_text(doc, "version");
  m.url = member_text(doc, "url");
  m.sha256 = ascii_lower(member_text(doc, "sha256"));
  m.sig = member_text(doc, "sig");
  m.notes = member_text(doc, "notes");
  return m;
}

std::vector<uint64_t> version_parse(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<uint64_t> pieces;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    // With no further dot the piece runs to the end: "1..2" gives [1, 0, 2], "" gives [0],
    // "v1.2.10" gives [1, 2, 10].
    pieces.push_back(version_piece(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return pieces;
}

bool version_newer(const std::vector<uint64_t>& candidate, const std::vector<uint64_t>& current) {
  const size_t common = std::min(candidate.size(), current.size());
  for (size_t i = 0; i < common; ++i) {
    if (candidate[i] != current[i]) return candidate[i] > current[i];
  }
  // With an equal common part, the longer version wins: [1, 2, 0] is newer than [1, 2], and equal
  // vectors are not newer.
  return candidate.size() > current.size();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.add(bytes);
  return hash.hex();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()), ok_(false) {
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::add(std::string_view bytes) {
  // A failed update makes ok_ false for good, and hex then returns "".
  ok_ = ok_ && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) == 1;
}

std::string Sha256::hex() {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  const bool done = ok_ && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &length) == 1;
  // Finalizing ends the digest, so a second call to hex returns "".
  ok_ = false;
  if (!done || length != digest.size()) return "";  // matches no 64-digit text
  return util::hex_lower(digest);
}

// The label and version meet with no separator: label "L", version "1.2", digest "ab" give
// "L1.2|ab".
std::string signed_message(std::string_view label, const Manifest& m) {
  std::string message(label);
  message += m.version;
  message += "|";
  message += m.sha256;
  return message;
}

bool signature_valid(std::string_view public_key_b64, std::string_view sig_b64, std::string_view message) {
  const auto key = crypto::base64_decode(public_key_b64);
  const auto sig = crypto::base64_decode(sig_b64);
  // 32 and 64 are the sizes of a raw Ed25519 public key and signature; anything else is refused
  // before OpenSSL sees it.
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 takes no separate digest, so the digest argument is null and the message is verified
  // in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  const auto signed_bytes = crypto::byte_view(message);
  return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), signed_bytes.data(), signed_bytes.size()) == 1;
}

}  // namespace updater
