// The pure checks of an update: version texts and their order, the manifest's
// members, Base64, SHA-256 and the Ed25519 signature over the manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace updater {

// The members of the update manifest that are read; each is text, and a member
// that is missing or not a JSON string reads as empty.
struct Manifest {
  std::string version;
  std::string url;
  std::string sha256;  // lower-cased
  std::string sig;
  std::string notes;
};

// Any JSON value: a body that is not an object reads as all members empty.
Manifest manifest_read(const nlohmann::json& doc);

// Leading lower-case "v"s dropped, split at every ".", each piece an unsigned
// 64-bit decimal (an optional "+", then digits) or 0. Never empty.
std::vector<uint64_t> version_parse(std::string_view text);

// True when the candidate is newer: greater at the first difference, or
// longer when one list is a prefix of the other.
bool version_newer(const std::vector<uint64_t>& candidate, const std::vector<uint64_t>& current);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 over bytes that arrive in pieces (a download, a file read in
// chunks): the same digits as sha256_hex over the pieces joined.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes);
  // The digits; empty text (which matches no digest) when hashing failed.
  // Ends the hash: later pieces are refused.
  std::string hex();

 private:
  void* ctx_;  // EVP_MD_CTX
  bool ok_;
};

// The message the maker signs: label, version, "|", the lower-cased digest.
std::string signed_message(std::string_view label, const Manifest& m);

// Ed25519 (RFC 8032) verification with a Base64 public key of 32 bytes and a
// Base64 signature of 64 bytes; false for any malformed input.
bool signature_valid(std::string_view public_key_b64, std::string_view sig_b64, std::string_view message);

}  // namespace updater
