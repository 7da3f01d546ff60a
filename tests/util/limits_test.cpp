#include "util/limits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string times(size_t n, const std::string& piece) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A limit counts characters whatever their size: a name of 200 four-byte
// characters (800 bytes) fits, as 200 one-byte ones do; one more is refused.
TEST(Limits, NamesCountCharactersOfEverySize) {
  const struct {
    const char* name;
    std::string piece;
  } cases[] = {
      {"1 byte", "n"},
      {"2 bytes", "\u00E9"},      // é
      {"3 bytes", "\u0995"},      // Bangla ka
      {"4 bytes", "\U0001F600"},  // an emoji
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(util::text_refusal(times(util::kNameLimit.max, c.piece), util::kNameLimit))
        << c.name;
    const auto longer =
        util::text_refusal(times(util::kNameLimit.max + 1, c.piece), util::kNameLimit);
    ASSERT_TRUE(longer) << c.name;
    EXPECT_EQ(longer->text, "name.long") << c.name;
  }
}

}  // namespace
