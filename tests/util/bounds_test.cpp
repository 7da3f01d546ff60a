// The settings reader's numbered bounds, each at the bound and one past it.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/settings.h"
#include "util/text.h"

namespace {

// The text of a settings object whose "zoom" member nests `levels` arrays,
// so that the whole text nests one level more.
std::string nested(int levels) {
  return R"({"theme": "dark", "zoom": )" + std::string(levels, '[') + std::string(levels, ']') +
         "}";
}

TEST(SettingsBounds, NestingUpTo128LevelsIsRead) {
  EXPECT_TRUE(util::settings_parse(nested(127)).ok()) << "128 levels";
  EXPECT_FALSE(util::settings_parse(nested(128)).ok()) << "129 levels";
}

TEST(SettingsBounds, EightBitValuesUpTo255) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"shots_quality": 255})", true},      {R"({"shots_quality": 256})", false},
      {R"({"schedule_days": [0, 255]})", true}, {R"({"schedule_days": [256]})", false},
      {R"({"schedule_days": [-1]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::settings_parse(c.text).ok(), c.ok) << c.text;
  EXPECT_EQ(util::settings_parse(R"({"shots_quality": 255})")->shots_quality, 255);
  EXPECT_EQ(util::settings_parse(R"({"schedule_days": [0, 255]})")->schedule_days,
            (std::vector<uint8_t>{0, 255}));
}

TEST(SettingsBounds, SignedThirtyTwoBitPositionsAtBothEnds) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"mini_x": -2147483648})", true},
      {R"({"mini_x": -2147483649})", false},
      {R"({"mini_y": 2147483647})", true},
      {R"({"mini_y": 2147483648})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::settings_parse(c.text).ok(), c.ok) << c.text;
}

// Dates of four-digit years are written plain, others with their sign; the
// years beyond the representable range give no text.
TEST(DateTextBounds, YearsAtTheEdgesOfTheirForms) {
  testing_support::ScopedTz tz("UTC");
  const struct {
    int64_t t;
    const char* text;
  } cases[] = {
      {-62167305600, "-0001-12-31"},     {-62167219200, "0000-01-01"},
      {253402214400, "9999-12-31"},      {253402300800, "+10000-01-01"},
      {8210266790400, "+262142-12-31"},  {8210266876800, ""},
      {-8334601228800, "-262143-01-01"}, {-8334601315200, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(util::date_text(c.t), c.text) << c.t;
}

// Every character below U+0020 is replaced; U+0020 itself and DEL stay.
TEST(FilenameSafeBounds, ControlCharactersUpToU001F) {
  EXPECT_EQ(util::filename_safe(std::string("a\x1f b\x7f c\x01") + "d"), "a_ b\x7f c_d");
}

}  // namespace
