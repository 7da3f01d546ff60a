// A password envelope as a file: "ZQB1" | salt (16) | envelope. The
// envelope is read and opened in pieces, so memory stays a few pieces
// whatever the file's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "crypto/crypto.h"
#include "util/result.h"

namespace crypto {

inline constexpr std::string_view kEnvelopeFileMagic = "ZQB1";
// The magic and the salt, before the envelope.
inline constexpr size_t kEnvelopeFileHeader = 4 + kSaltSize;
// The header and an envelope of nothing: 48 bytes.
inline constexpr size_t kEnvelopeFileSmallest = kEnvelopeFileHeader + kEnvelopeOverhead;
// The largest file written in this form: an envelope of under 4 GiB, which
// an archive without ZIP64 fills. A larger file is not read.
inline constexpr uint64_t kEnvelopeFileLargest = kEnvelopeFileSmallest + 0xFFFFFFFFull;

// What a pass starts from: the magic, the salt and the envelope's nonce.
using EnvelopeFileHead = std::array<uint8_t, kEnvelopeFileHeader + kNonceSize>;

// The header of a new file under this salt.
std::array<uint8_t, kEnvelopeFileHeader> envelope_file_header(
    std::span<const uint8_t, kSaltSize> salt);

// The key of a file, from the password and the salt in its head.
Key envelope_file_key(std::string_view password, const EnvelopeFileHead& head);

// Takes each piece of plaintext as it is opened; an error ends the pass.
using PlainSink = std::function<util::Result<void>(std::span<const uint8_t>)>;

// One pass over the envelope of the file source of `size` bytes (at least
// kEnvelopeFileSmallest), whose head is read: its plaintext goes in pieces
// to out, or nowhere when out is empty. Nothing that passed is vouched for
// before this answers: whether the tag vouches for it (false too when the
// file is shorter than size), or the error text of reading source_path or
// of out.
util::Result<bool> envelope_file_pass(int source, const std::filesystem::path& source_path,
                                      uint64_t size, const Key& key, const EnvelopeFileHead& head,
                                      const PlainSink& out);

}  // namespace crypto
