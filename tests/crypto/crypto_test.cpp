// Key derivation, the envelope, Base64, X25519, the wrapped vault key and
// sealed files: known answers, tampering, and a second implementation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/crypto.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

using crypto::Bytes;
using crypto::Key;

// Reads pairs of hex digits into bytes; an odd trailing digit is dropped.
Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// Lowercase hex, high nibble first, the same form as the expected answers.
std::string to_hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Expects at most 64 hex digits; shorter input leaves the remaining key bytes zero.
Key key_of(std::string_view hex_text) {
  const Bytes b = hex(hex_text);
  std::array<uint8_t, 32> raw{};
  std::copy(b.begin(), b.end(), raw.begin());
  return Key(raw);
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A fixed salt, so derived keys can be compared with answers computed elsewhere.
std::array<uint8_t, 16> salt_0_to_15() {
  std::array<uint8_t, 16> salt{};
  for (uint8_t i = 0; i < 16; ++i) salt[i] = i;
  return salt;
}

// A missing file gives an empty vector, since the stream simply fails.
Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// RFC 7914 section 11 gives these two PBKDF2-HMAC-SHA256 answers.
TEST(Pbkdf2, RfcVectors) {
  // 64 bytes of output is two SHA-256 blocks, so the block counter past the first block is
  // exercised too.
  EXPECT_EQ(to_hex(crypto::pbkdf2_sha256("passwd", text_bytes("salt"), 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(to_hex(crypto::pbkdf2_sha256("Password", text_bytes("NaCl"), 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// Answers computed with Python's hashlib.pbkdf2_hmac at 210000 iterations: the
// empty password, the 64/65-byte edge of the HMAC block and a NUL inside.
TEST(Pbkdf2, KeyDeriveMatchesStandardPbkdf2) {
  struct Case {
    std::string password;
    const char* key;
  };
  // 64 bytes is exactly the HMAC block and is used as the key as it is, while 65 bytes must be
  // hashed first, so this pair catches a wrong boundary. The NUL row checks that the password is
  // taken by its length, not up to a terminator.
  const Case cases[] = {
      {"", "675148027a7851ee751403ecaf6c73ac092b106ebae4cfdd7a08c0a32bbd59cf"},
      {"correct horse", "83195ff91afd0b9b4760d781cbab554d08bb6ca808d825235c20c8e94adb5c68"},
      {std::string(64, 'a'), "c4eab0d0d31e026926be7b36d101e4cd1abf3f5f39a53a3041fa34ff0f22043d"},
      {std::string(65, 'a'), "795befa4afc00748800fa04fa41d053f3534a5b8e914501a3b5afcca93217efa"},
      {std::string("pa\0ss", 5), "478b745e27e6f195621a54f4c15d4a1553efe8572b90ec06cbdc7d4dcf6e231e"},
  };
  const auto salt = salt_0_to_15();
  for (const auto& c : cases) {
    // Failures report the length because some of the passwords do not print.
    EXPECT_EQ(to_hex(crypto::key_derive(c.password, salt).span()), c.key) << c.password.size() << " bytes";
  }
}

// NIST GCM test cases 13 to 15 (AES-256, 96-bit IV, no associated data).
TEST(Envelope, NistVectors) {
  struct Case {
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher_and_tag;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
       "57ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
       "abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    const Key key = key_of(c.key);
    const Bytes iv = hex(c.iv);
    // With a fixed nonce the envelope is deterministic. It is the nonce followed by ciphertext and
    // tag, which is why the expected hex is the IV joined to the vector's ciphertext and tag.
    std::array<uint8_t, 12> nonce{};
    std::copy(iv.begin(), iv.end(), nonce.begin());
    const Bytes envelope = crypto::blob_encrypt_with_nonce(key, nonce, hex(c.plain));
    EXPECT_EQ(to_hex(envelope), std::string(c.iv) + c.cipher_and_tag);
    // Opening the envelope checks the reverse direction against the same known answer.
    const auto opened = crypto::blob_decrypt(key, envelope);
    ASSERT_TRUE(opened);
    EXPECT_EQ(to_hex(*opened), c.plain);
  }
}

TEST(Envelope, EmptyAndShortInputs) {
  const Key key = key_of("0101010101010101010101010101010101010101010101010101010101010101");
  const Key other = key_of("0202020202020202020202020202020202020202020202020202020202020202");
  // Empty plaintext still gives 28 bytes: a 12-byte nonce and a 16-byte tag.
  const Bytes empty_envelope = crypto::blob_encrypt(key, {});
  ASSERT_EQ(empty_envelope.size(), 28u);
  const auto opened = crypto::blob_decrypt(key, empty_envelope);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  EXPECT_FALSE(crypto::blob_decrypt(other, empty_envelope));
  // One byte below the 28-byte minimum is refused, and so is an empty input.
  EXPECT_FALSE(crypto::blob_decrypt(key, std::span(empty_envelope).first(27)));
  EXPECT_FALSE(crypto::blob_decrypt(key, {}));
}

TEST(Envelope, EveryFlippedBitTruncationOrExtensionFails) {
  const Key key = key_of("0303030303030303030303030303030303030303030303030303030303030303");
  const Bytes plain = text_bytes("hello, vault");
  const Bytes envelope = crypto::blob_encrypt(key, plain);
  ASSERT_EQ(envelope.size(), plain.size() + 28);
  // "hello, vault" is 12 bytes, so the envelope is 40 bytes and all 320 bits are flipped one at a
  // time. A flip in the nonce, body or tag must each fail.
  for (size_t bit = 0; bit < envelope.size() * 8; ++bit) {
    Bytes bad = envelope;
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(crypto::blob_decrypt(key, bad)) << "bit " << bit;
  }
  // Dropping or adding a byte moves where the tag is read from, so neither opens.
  EXPECT_FALSE(crypto::blob_decrypt(key, std::span(envelope).first(envelope.size() - 1)));
  Bytes longer = envelope;
  longer.push_back(0);
  EXPECT_FALSE(crypto::blob_decrypt(key, longer));

  // A fresh nonce each time: the same plaintext never seals alike.
  EXPECT_NE(crypto::blob_encrypt(key, plain), envelope);
}

// An envelope opened in pieces of any sizes gives the plaintext that opening
// it whole gives, and the same verdict: a flipped bit of ciphertext or tag,
// or another key, fails at the end; finish vouches once.
TEST(Envelope, OpenedInPiecesAsWhole) {
  const Key key = key_of("0404040404040404040404040404040404040404040404040404040404040404");
  const Key other = key_of("0505050505050505050505050505050505050505050505050505050505050505");
  Bytes plain(100'000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const Bytes envelope = crypto::blob_encrypt(key, plain);
  // The nonce is the first kNonceSize bytes and the tag the last kTagSize. The body between them
  // is fed piece by piece, each piece's output written at the same offset, and the tag is checked
  // only by finish.
  auto open_in_pieces = [](const Key& k, const Bytes& env, size_t piece, Bytes& out) {
    const auto bytes = std::span<const uint8_t>(env);
    crypto::EnvelopeOpener opener(k, bytes.first<crypto::kNonceSize>());
    const auto body = bytes.subspan(crypto::kNonceSize, bytes.size() - crypto::kEnvelopeOverhead);
    out.assign(body.size(), 0);
    for (size_t at = 0; at < body.size(); at += piece) {
      // The last piece is shorter when piece does not divide the body; for example, 100000 in
      // pieces of 65537 gives 65537 and then 34463.
      const auto part = body.subspan(at, std::min(piece, body.size() - at));
      opener.update(part, out.data() + at);
    }
    const bool opened = opener.finish(bytes.last<crypto::kTagSize>());
    // A second finish on the same opener is refused, so one opener vouches at most once.
    EXPECT_FALSE(opener.finish(bytes.last<crypto::kTagSize>()));  // spent
    return opened;
  };
  // 1 and 15 are below the 16-byte block and 16 is exactly one block. 4096 and 65537 cross block
  // edges at different offsets, and the full size is opened in one piece.
  for (size_t piece : {size_t{1}, size_t{15}, size_t{16}, size_t{4096}, size_t{65537}, plain.size()}) {
    SCOPED_TRACE(piece);
    Bytes out;
    EXPECT_TRUE(open_in_pieces(key, envelope, piece, out));
    EXPECT_EQ(out, plain);
    EXPECT_FALSE(open_in_pieces(other, envelope, piece, out));
    // Offset 12 is the first ciphertext byte, the middle is inside the ciphertext, size − 17 is
    // its last byte before the 16-byte tag, and size − 1 is the last tag byte.
    for (size_t at : {size_t{12}, envelope.size() / 2, envelope.size() - 17, envelope.size() - 1}) {
      Bytes bad = envelope;
      bad[at] ^= 0x01;
      EXPECT_FALSE(open_in_pieces(key, bad, piece, out)) << "byte " << at;
    }
  }
}

// Only canonical standard Base64 is accepted: whole groups of four, fill only at the end, zero
// bits under the fill, and no white space or URL alphabet.
TEST(Base64, CanonicalTextOnly) {
  struct Case {
    const char* text;
    std::optional<const char*> hex;  // nothing: refused
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "66"},
      {"Zm8=", "666f"},
      {"Zm9v", "666f6f"},
      {"+/+/", "fbffbf"},
      {"Zg", std::nullopt},        // missing fill
      {"Zg=", std::nullopt},       // short fill
      {"Zh==", std::nullopt},      // non-zero bits under the fill
      {"Zm9=", std::nullopt},      // non-zero bits under the fill
      {"Zg==Zg==", std::nullopt},  // fill in the middle
      {"Z===", std::nullopt},      // too much fill
      {"Zm 9v", std::nullopt},     // white space
      {"Zm9v\n", std::nullopt},
      {"Zm-_", std::nullopt},      // the URL alphabet
      {"-_-_", std::nullopt},
      {"Z=g=", std::nullopt},
      {"Zm=v", std::nullopt},      // a character after the fill, inside the group
      {"Zg=A", std::nullopt},      // a character after the fill
  };
  for (const auto& c : cases) {
    const auto decoded = crypto::base64_decode(c.text);
    if (!c.hex) {
      EXPECT_FALSE(decoded) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(to_hex(*decoded), *c.hex);
    // Re-encoding returns the very same text, so each accepted text maps to exactly one byte
    // string.
    EXPECT_EQ(crypto::base64_encode(*decoded), c.text);
  }
}

// RFC 7748 section 6.1.
TEST(X25519, RfcVectorAndLowOrderKeys) {
  // The vector's private scalar and peer public key; both the derived public key and the shared
  // secret must match the vector.
  const Key alice = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key bob_public = key_of("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(to_hex(crypto::x25519_public(alice).span()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const auto shared = crypto::x25519_shared(alice, bob_public);
  ASSERT_TRUE(shared);
  EXPECT_EQ(to_hex(shared->span()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  // Points of small order give the all-zero secret: refused.
  EXPECT_FALSE(crypto::x25519_shared(alice, Key()));
  EXPECT_FALSE(crypto::x25519_shared(alice, key_of("0100000000000000000000000000000000000000000000000000000000000000")));
}

// One vault is made for the whole suite in SetUpTestSuite and deleted after the last test; every
// test unwraps it with the same password.
class VaultKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault_ = new crypto::VaultKeys(crypto::vault_new("four")); }
  static void TearDownTestSuite() { delete vault_; }
  static crypto::VaultKeys* vault_;
};
crypto::VaultKeys* VaultKeys::vault_ = nullptr;

TEST_F(VaultKeys, ShapesAndPasswords) {
  // 44 characters with one fill decode to 32 bytes. 104 characters with two fills decode to 76
  // bytes: a 16-byte salt plus a 28-byte envelope around a 32-byte key.
  EXPECT_EQ(vault_->vault_pub.size(), 44u);
  EXPECT_EQ(vault_->vault_pub.back(), '=');
  EXPECT_EQ(vault_->vault_secret.size(), 104u);
  EXPECT_EQ(vault_->vault_secret.substr(102), "==");

  const auto secret = crypto::secret_unwrap("four", vault_->vault_secret);
  ASSERT_TRUE(secret);
  // The stored private key belongs to the stored public key.
  EXPECT_EQ(crypto::base64_encode(crypto::x25519_public(*secret).span()), vault_->vault_pub);

  // A changed letter and an empty password both fail, and so does the right password on damaged
  // text.
  EXPECT_FALSE(crypto::secret_unwrap("fouR", vault_->vault_secret));
  EXPECT_FALSE(crypto::secret_unwrap("", vault_->vault_secret));
  // 100 characters decode to 75 bytes, one short; appending a group after the "==" fill puts fill
  // in the middle.
  EXPECT_FALSE(crypto::secret_unwrap("four", vault_->vault_secret.substr(0, 100)));
  EXPECT_FALSE(crypto::secret_unwrap("four", vault_->vault_secret + "AAAA"));
  EXPECT_FALSE(crypto::secret_unwrap("four", "not base64!"));

  // Rewrapping the same secret gives a different text that opens all the same.
  const std::string again = crypto::secret_wrap("five!", *secret);
  // A fresh salt and nonce make the text differ, yet it unwraps to the same key.
  EXPECT_NE(again, vault_->vault_secret);
  const auto reopened = crypto::secret_unwrap("five!", again);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(*reopened == *secret);
}

TEST_F(VaultKeys, ShortOrWrongSizedContentsGiveNothing) {
  const auto salt = salt_0_to_15();
  // 16..43 decoded bytes: a salt, but no envelope to open.
  Bytes short_text(salt.begin(), salt.end());
  // 16 + 28 = 44, so 43 bytes is the longest text that still cannot hold an envelope after the
  // salt.
  short_text.resize(43, 7);
  EXPECT_FALSE(crypto::secret_unwrap("pw", crypto::base64_encode(short_text)));
  // A sound envelope whose content is not 32 bytes long.
  Bytes wrong_size(salt.begin(), salt.end());
  // This envelope opens under the derived key, but its 31 bytes are not a key, so unwrapping is
  // refused anyway.
  const Bytes env = crypto::blob_encrypt(crypto::key_derive("pw", salt), Bytes(31, 1));
  wrong_size.insert(wrong_size.end(), env.begin(), env.end());
  EXPECT_FALSE(crypto::secret_unwrap("pw", crypto::base64_encode(wrong_size)));
}

TEST_F(VaultKeys, SealedFilesOpenOnlyWithTheVaultKey) {
  const auto secret = crypto::secret_unwrap("four", vault_->vault_secret);
  ASSERT_TRUE(secret);
  const Bytes jpeg = text_bytes("\xff\xd8 not really a picture \xff\xd9");
  const auto one = crypto::shot_seal(jpeg, vault_->vault_pub);
  const auto two = crypto::shot_seal(jpeg, vault_->vault_pub);
  ASSERT_TRUE(one && two);
  // The 64 bytes added are the 4-byte magic, 32 bytes from offset 4, a 12-byte nonce at 36 and a
  // 16-byte tag.
  ASSERT_EQ(one->size(), jpeg.size() + 64);
  EXPECT_EQ(std::string(one->begin(), one->begin() + 4), "ZQS1");
  // Fresh one-time key and nonce: the two differ from byte 4 on.
  EXPECT_NE(Bytes(one->begin() + 4, one->begin() + 36), Bytes(two->begin() + 4, two->begin() + 36));
  EXPECT_NE(Bytes(one->begin() + 36, one->begin() + 48), Bytes(two->begin() + 36, two->begin() + 48));
  EXPECT_EQ(crypto::shot_open(*secret, *one), jpeg);
  EXPECT_EQ(crypto::shot_open(*secret, *two), jpeg);

  // Any one byte changed after the magic, or a key of another vault: nothing.
  for (size_t i = 4; i < one->size(); ++i) {
    Bytes bad = *one;
    bad[i] ^= 0x01;
    EXPECT_FALSE(crypto::shot_open(*secret, bad)) << "byte " << i;
  }
  const Key stranger = key_of("0505050505050505050505050505050505050505050505050505050505050505");
  EXPECT_FALSE(crypto::shot_open(stranger, *one));
  // A changed magic is refused even though the rest of the file is intact.
  Bytes no_magic = *one;
  no_magic[0] = 'X';
  EXPECT_FALSE(crypto::shot_open(*secret, no_magic));
}

TEST_F(VaultKeys, SmallestSealedFiles) {
  const auto secret = crypto::secret_unwrap("four", vault_->vault_secret);
  ASSERT_TRUE(secret);
  const auto empty = crypto::shot_seal({}, vault_->vault_pub);
  ASSERT_TRUE(empty);
  // An empty picture seals to exactly the 64 bytes of overhead.
  ASSERT_EQ(empty->size(), 64u);
  const auto opened = crypto::shot_open(*secret, *empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  // One byte short of the overhead fails, and so does a stub shorter than the magic.
  EXPECT_FALSE(crypto::shot_open(*secret, std::span(*empty).first(63)));
  EXPECT_FALSE(crypto::shot_open(*secret, std::span(*empty).first(3)));
}

// Each text that is not a usable 32-byte public key makes shot_seal return nothing.
TEST(SealedFile, UnusableVaultKeysWriteNothing) {
  const Bytes jpeg = text_bytes("picture");
  EXPECT_FALSE(crypto::shot_seal(jpeg, ""));
  EXPECT_FALSE(crypto::shot_seal(jpeg, "AAAA"));                                          // 3 bytes
  EXPECT_FALSE(crypto::shot_seal(jpeg, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));   // no fill
  EXPECT_FALSE(crypto::shot_seal(jpeg, crypto::base64_encode(Bytes(32, 0))));            // low order
  EXPECT_FALSE(crypto::shot_seal(jpeg, crypto::base64_encode(hex(
                                           "0100000000000000000000000000000000000000000000000000000000000000"))));
  // A usable key with a byte more or less is not that key.
  const Key pub = crypto::x25519_public(key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  // Exactly 32 bytes seals, while one byte more or fewer is refused, so the length must match
  // exactly.
  Bytes longer(pub.data(), pub.data() + Key::size());
  ASSERT_TRUE(crypto::shot_seal(jpeg, crypto::base64_encode(longer)));
  longer.push_back(0);
  EXPECT_FALSE(crypto::shot_seal(jpeg, crypto::base64_encode(longer)));
  EXPECT_FALSE(crypto::shot_seal(jpeg, crypto::base64_encode(std::span(pub.data(), Key::size() - 1))));
}

// Python's cryptography package reads what we seal and seals what we read.
TEST_F(VaultKeys, SealedFilesInteroperateWithPython) {
  const auto secret = crypto::secret_unwrap("four", vault_->vault_secret);
  ASSERT_TRUE(secret);
  testing_support::TempDir dir;
  Bytes jpeg(5000);
  for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 7 + 3);

  const auto sealed = crypto::shot_seal(jpeg, vault_->vault_pub);
  ASSERT_TRUE(sealed);
  write_bytes(dir.path() / "ours.zqs", *sealed);
  // The Python helper opens our file with the private key in hex and writes the plain bytes; an
  // exit status of 0 means it succeeded.
  ASSERT_EQ(testing_support::run_program({"/usr/bin/python3", HL_INTEROP_PY, "open-shot", to_hex(secret->span()),
                                          (dir.path() / "ours.zqs").string(), (dir.path() / "ours.jpg").string()}),
            0);
  EXPECT_EQ(read_bytes(dir.path() / "ours.jpg"), jpeg);

  write_bytes(dir.path() / "plain.jpg", jpeg);
  // In the reverse direction, the helper seals with the Base64 public key and shot_open must read
  // the result.
  ASSERT_EQ(testing_support::run_program({"/usr/bin/python3", HL_INTEROP_PY, "seal-shot", vault_->vault_pub,
                                          (dir.path() / "plain.jpg").string(), (dir.path() / "theirs.zqs").string()}),
            0);
  const auto opened = crypto::shot_open(*secret, read_bytes(dir.path() / "theirs.zqs"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, jpeg);
}

}  // namespace
