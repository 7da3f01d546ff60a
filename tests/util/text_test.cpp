#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(FilenameSafe, Table) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"a/b:c?.txt...", "a_b_c_.txt"},
      {"name. .", "name."},  // trailing dots go once, before the second trim
      {"...", "file"},
      {"", "file"},
      {"\t", "_"},
      {"<>:\"/\\|?*", "_________"},
      {"  report \xE3\x80\x80", "report"},             // U+3000 is white space
      {"caf\xC3\xA9 \x7F", "caf\xC3\xA9 \x7F"},         // DEL and non-ASCII stay
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},    // invalid UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(util::filename_safe(c.input), c.expected) << c.input;
}

TEST(FilenameSafe, KeepsAtMost120Characters) {
  EXPECT_EQ(util::filename_safe(std::string(200, 'a')), std::string(120, 'a'));
  // Counted in characters, not bytes: 130 two-byte letters keep 120 letters.
  std::string bangla;
  for (int i = 0; i < 130; ++i) bangla += "\xC3\xA9";
  const std::string cut = util::filename_safe(bangla);
  EXPECT_EQ(util::scalar_count(cut), 120u);
  EXPECT_EQ(cut.size(), 240u);
}

TEST(Utf8, LossyReplacesEachMaximalBadSequence) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                       // truncated three-byte sequence: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::utf8_lossy(c.input), c.expected);
    EXPECT_EQ(util::utf8_valid(c.input), c.input == c.expected);
  }
}

// A prefix of n scalar values as scalar_count counts them: a stray
// continuation byte or a cut sequence is one value, never glued to the next.
TEST(FirstScalars, CutsAfterNScalarValues) {
  const struct {
    std::string input;
    size_t n;
    std::string expected;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"", 3, ""},
      {"abc", 0, ""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80\x80" "ab", 1, "\x80"},
      {"a\x80" "b", 2, "a\x80"},
      {"\xE2\x82xy", 1, "\xE2\x82"},
      {"\xED\xA0\x80z", 2, "\xED\xA0"},
  };
  for (const auto& c : cases) {
    const std::string cut = util::first_scalars(c.input, c.n);
    EXPECT_EQ(cut, c.expected) << c.n;
    EXPECT_EQ(util::scalar_count(cut), std::min(c.n, util::scalar_count(c.input)));
  }
}

TEST(ToLower, UsesFullUnicodeMapping) {
  EXPECT_EQ(util::to_lower("CODE.EXE"), "code.exe");
  EXPECT_EQ(util::to_lower("\xC3\x89" "DIT.EXE"), "\xC3\xA9" "dit.exe");  // ÉDIT
  EXPECT_EQ(util::to_lower("\xC4\xB0"), "i\xCC\x87");                    // İ -> i + combining dot
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(util::trim(" \t\n x y \xC2\xA0"), "x y");  // NBSP is white space
  EXPECT_EQ(util::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not
  EXPECT_EQ(util::trim("   "), "");
}

TEST(JsonText, NeverThrowsOnBadUtf8) {
  nlohmann::json v = {{"t", std::string("a\xFF")}};
  EXPECT_EQ(util::json_text(v), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

// Every character below U+0020 is replaced; U+0020 itself and DEL stay.
TEST(FilenameSafe, ControlCharactersUpToU001F) {
  EXPECT_EQ(util::filename_safe(std::string("a\x1f b\x7f c\x01") + "d"), "a_ b\x7f c_d");
}

}  // namespace
