// Version texts and their order, the manifest's members, strict Base64, and
// Ed25519 verification against RFC 8032's own test vector.
#include <gtest/gtest.h>

#include "update_server.h"
#include "updater/verify.h"

namespace update_test {
namespace {

using nlohmann::json;
using updater::version_parse;
using V = std::vector<uint64_t>;

// The table fixes the parse rules. Leading lower-case v's are dropped, and dots split the pieces.
// A piece that is empty, does not start with a digit or a '+', or overflows 64 bits reads as 0.
// Text after a piece's digits, such as "-beta", is ignored.
TEST(VersionParse, OddForms) {
  struct Case {
    const char* text;
    V pieces;
  } cases[] = {
      {"1.0.0", {1, 0, 0}},
      {"v1.1", {1, 1}},
      {"vv2", {2}},
      {"V2.0.0", {0, 0, 0}},  // an upper-case V is not dropped: the first piece is no number
      {"1.x.5", {1, 0, 5}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"+3.1", {3, 1}},
      {"1.0.0-beta", {1, 0, 0}},
      {"2.0.0-rc1", {2, 0, 0}},
      {" 1", {0}},
      {"-1", {0}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616", {0}},
      {"99999999999999999999.1", {0, 1}},
      {"1.", {1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_parse(c.text), c.pieces) << '"' << c.text << '"';
}

TEST(VersionNewer, AgainstTheRunningVersion) {
  const V current = version_parse("1.0.0");
  struct Case {
    const char* text;
    bool newer;
  } cases[] = {
      {"1.0.0", false}, {"1.0", false},  {"1.0.0-beta", false}, {"v1.0.0", false}, {"V2.0.0", false},
      {"0.9.9", false}, {"", false},     {"1.0.1", true},       {"1.0.0.0", true}, {"2.0.0-rc1", true},
      {"1.x.5", true},  {"v1.1", true},  {"18446744073709551615", true},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::version_newer(version_parse(c.text), current), c.newer) << c.text;
}

// Members of the wrong type read as empty strings, and sha256 is lower-cased. A document that is
// not an object gives an all-empty manifest.
TEST(ManifestRead, MembersOfOtherTypesReadAsEmpty) {
  const auto m = updater::manifest_read(json::parse(
      R"({"version": 2, "url": null, "sha256": "ABCDEF0123", "sig": ["x"], "notes": "n", "extra": true})"));
  EXPECT_EQ(m.version, "");
  EXPECT_EQ(m.url, "");
  EXPECT_EQ(m.sha256, "abcdef0123");
  EXPECT_EQ(m.sig, "");
  EXPECT_EQ(m.notes, "n");
  for (const char* doc : {"[1, 2]", "\"1.2.0\"", "null", "7"}) {
    const auto empty = updater::manifest_read(json::parse(doc));
    EXPECT_EQ(empty.version + empty.url + empty.sha256 + empty.sig + empty.notes, "") << doc;
  }
}

// Known answers (FIPS 180-2), written out here: the digits the manifest's
// sha256 member is compared with must be lower-case hexadecimal, high nibble first.
TEST(Sha256, KnownAnswersWholeAndInPieces) {
  // The third known answer hashes a million 'a' bytes, which gives the piecewise feed many uneven
  // chunks.
  const std::string million(1000000, 'a');
  struct Case {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updater::sha256_hex(c.bytes), c.hex) << c.bytes.size();
    // Pieces of uneven sizes, as a download delivers them.
    updater::Sha256 pieces;
    // Chunk sizes run 1, 4, 13, 40 and so on, starting at offsets 0, 1, 5, 18 and onward. "abc" is
    // fed as "a" and then "bc", since substr stops at the end.
    for (size_t at = 0, step = 1; at < c.bytes.size(); at += step, step = step * 3 + 1) {
      pieces.add(std::string_view(c.bytes).substr(at, step));
    }
    EXPECT_EQ(pieces.hex(), c.hex) << c.bytes.size();
    EXPECT_EQ(pieces.hex(), "") << "a finished hash gives nothing more";
  }
}

TEST(Signature, Rfc8032FirstVectorAndManifestForms) {
  // RFC 8032 section 7.1, TEST 1: the empty message.
  const char* pub = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  const char* sig =
      "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==";
  EXPECT_TRUE(updater::signature_valid(pub, sig, ""));
  EXPECT_FALSE(updater::signature_valid(pub, sig, "x"));

  const std::string digest = sha256_hex("installer");
  updater::Manifest m{"1.2.0", "https://example.test/i", digest, sign(manifest_message("1.2.0", digest)), ""};
  // signed_message must rebuild exactly the text that manifest_message made, or this check fails.
  const std::string message = updater::signed_message(HL_UPDATE_LABEL, m);
  EXPECT_TRUE(updater::signature_valid(pub, m.sig, message));
  struct Case {
    const char* why;
    std::string key;
    std::string sig;
  } bad[] = {
      {"63 bytes", pub, sign("x").substr(0, 84)},
      {"65 bytes", pub, m.sig.substr(0, 84) + "AAA="},
      {"not Base64", pub, std::string(m.sig).replace(3, 1, "*")},
      {"another message", pub, sign(manifest_message("1.3.0", digest))},
      {"a key of 31 bytes", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ==", m.sig},
  };
  // An 88-character signature cut to 84 characters decodes to 63 bytes. Adding "AAA=" gives 65.
  // Each bad case must fail on its own.
  for (const auto& c : bad) EXPECT_FALSE(updater::signature_valid(c.key, c.sig, message)) << c.why;
}

}  // namespace
}  // namespace update_test
