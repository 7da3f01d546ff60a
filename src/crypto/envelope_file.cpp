/*
 * Builds and reads password-sealed files made of a magic-and-salt header followed by an envelope.
 * The key comes from the password and the salt cut out of the head. A pass then reads the
 * ciphertext with positioned reads in one-MiB pieces and decrypts each piece into a scratch buffer
 * that is wiped on every exit. Each piece goes to the sink, and only the final tag check says
 * whether anything handed out was genuine.
 */
#include "crypto/envelope_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/files/descriptors.h"
#include "util/io.h"

namespace crypto {
namespace {

// The envelope is read and decrypted in pieces of this size.
constexpr size_t kEnvelopePiece = size_t{1} << 20;

}  // namespace

std::array<uint8_t, kEnvelopeFileHeader> envelope_file_header(
    std::span<const uint8_t, kSaltSize> salt) {
  std::array<uint8_t, kEnvelopeFileHeader> header{};
  std::memcpy(header.data(), kEnvelopeFileMagic.data(), kEnvelopeFileMagic.size());
  std::memcpy(header.data() + kEnvelopeFileMagic.size(), salt.data(), salt.size());
  return header;
}

Key envelope_file_key(std::string_view password, const EnvelopeFileHead& head) {
  return key_derive(password, std::span(head).subspan<kEnvelopeFileMagic.size(), kSaltSize>());
}

util::Result<bool> envelope_file_pass(int source, const std::filesystem::path& source_path,
                                      uint64_t size, const Key& key, const EnvelopeFileHead& head,
                                      const PlainSink& out) {
  EnvelopeOpener opener(key, std::span(head).subspan<kEnvelopeFileHeader, kNonceSize>());
  // The ciphertext length: the size minus the header, nonce and tag. The caller must pass a size
  // of at least kEnvelopeFileSmallest; a 48-byte file gives a body of 0.
  const uint64_t body = size - kEnvelopeFileSmallest;
  // One piece plus room for the tag, so the last read brings both at once.
  std::vector<uint8_t> cipher(kEnvelopePiece + kTagSize);
  std::vector<uint8_t> plain(kEnvelopePiece);
  struct Wipe {
    std::vector<uint8_t>& bytes;
    ~Wipe() { wipe(bytes); }
  } wipe_plain{plain};
  std::array<uint8_t, kTagSize> tag{};
  // The loop runs while done <= body, so an empty body still runs once. For example, body 0 gives
  // n = 0, reads the 16 tag bytes at offset 32, feeds nothing and breaks.
  for (uint64_t done = 0; done <= body;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kEnvelopePiece, body - done));
    // The tag comes with the last piece.
    const uint64_t at = kEnvelopeFileHeader + kNonceSize + done;
    const int failure = done + n < body
                            ? util::pread_exactly(source, {cipher.data(), n}, at)
                            : util::pread_exactly(source, {cipher.data(), n + tag.size()}, at);
    if (failure > 0) return util::file_error(source_path, failure);
    if (failure < 0) return false;  // shorter than it was a moment ago
    if (done + n == body)
      std::copy_n(cipher.begin() + static_cast<std::ptrdiff_t>(n), tag.size(), tag.begin());
    opener.update({cipher.data(), n}, plain.data());
    if (out) {
      if (auto taken = out({plain.data(), n}); !taken) return util::Error{taken.error()};
    }
    done += n;
    if (done == body) break;
  }
  return opener.finish(tag);
}

}  // namespace crypto
