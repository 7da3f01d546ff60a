// The four magic bytes alone already mark a sealed file; three do not.
#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace {

TEST(SealedMagic, FourBytesAtTheLeast) {
  const struct {
    std::string bytes;
    bool sealed;
  } cases[] = {
      {"ZQS", false}, {"ZQS1", true}, {"ZQS1 and more", true}, {"ZQS2", false}, {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crypto::is_sealed(crypto::byte_view(c.bytes)), c.sealed) << c.bytes;
}

}  // namespace
