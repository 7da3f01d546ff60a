// The colour a window shows before its page: read from the pages' style sheet, so that a dark
// theme never starts white and a light one keeps its colour.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "platform/assets.h"
#include "platform/linux/theme_colour.h"

namespace platform::linux_os {
namespace {

// Relative luminance, 0 (black) to 1 (white).
double luminance(uint32_t rgb) {
  auto channel = [](uint32_t c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

// The program's own sheet, as the windows read it: every theme it names has a start colour exactly
// when it is dark, and the colour is its dark page background.
TEST(ThemeColour, EveryThemeOfThePagesSheet) {
  const auto sheet = asset_get("/styles.css");
  ASSERT_TRUE(sheet);
  const std::string& css = sheet->bytes;
  std::set<std::string> themes{"light"};
  const std::regex named(R"re(\[data-theme="([a-z]+)"\]\s*\{)re");
  for (auto it = std::sregex_iterator(css.begin(), css.end(), named); it != std::sregex_iterator(); ++it) {
    themes.insert((*it)[1].str());
  }
  // The themes the settings offer besides "system"; a renamed or dropped one shows here.
  EXPECT_EQ(themes, (std::set<std::string>{"aurora", "dark", "light", "midnight", "ocean", "sunset"}));
  std::set<std::string> dark;
  for (const std::string& theme : themes) {
    SCOPED_TRACE(theme);
    const auto look = theme_background(css, theme, false);
    ASSERT_TRUE(look);  // a --bg the shell can read: a plain hex colour
    // The sheet's colour-scheme and its background agree on what is dark.
    EXPECT_EQ(look->dark, luminance(look->rgb) < 0.2) << std::hex << look->rgb;
    const auto start = start_colour(css, theme, false);
    if (look->dark) {
      dark.insert(theme);
      EXPECT_EQ(start, look->rgb);
    } else {
      EXPECT_EQ(start, std::nullopt);  // the light start colour stays the shell's own
    }
  }
  EXPECT_EQ(dark, (std::set<std::string>{"dark", "midnight"}));
  // "system" is whatever the desktop prefers, as in the pages.
  EXPECT_EQ(start_colour(css, "system", true), start_colour(css, "dark", false));
  EXPECT_EQ(start_colour(css, "system", false), std::nullopt);
  // A name the sheet does not know shows the light page.
  EXPECT_EQ(start_colour(css, "neon", true), std::nullopt);
}

TEST(ThemeColour, ReadsTheSheetAsTheCascadeDoes) {
  const std::string base = ":root { --bg: #f4f5fd; --bg-soft: #000000; color-scheme: light; }\n";
  struct Case {
    const char* name;
    std::string css;
    const char* theme;
    std::optional<uint32_t> start;
  } cases[] = {
      {"own rule", base + "[data-theme=\"dark\"] { --bg: #0d0f1c; color-scheme: dark; }", "dark", 0x0D0F1C},
      {"light keeps nothing", base + "[data-theme=\"dark\"] { --bg: #0d0f1c; color-scheme: dark; }", "light",
       std::nullopt},
      {"short hex", base + "[data-theme=\"x\"] { color-scheme: dark; --bg: #1A2 }", "x", 0x11AA22},
      {"background from :root, scheme from the theme", base + "[data-theme=\"x\"] { color-scheme: dark }", "x",
       0xF4F5FD},
      {"later rule wins", base + "[data-theme=\"x\"]{--bg:#111111;color-scheme:dark}[data-theme=\"x\"]{--bg:#222222}",
       "x", 0x222222},
      {"one of a selector list", base + "[data-theme=\"a\"],\n[data-theme=\"x\"] { --bg: #101010; color-scheme: dark; }",
       "x", 0x101010},
      {"a longer selector is another rule",
       base + "html[data-theme=\"x\"] .card { --bg: #101010; color-scheme: dark; }", "x", std::nullopt},
      {"comments are not rules",
       base + "/* [data-theme=\"x\"] { --bg: #101010; } */ [data-theme=\"x\"] { /* { */ --bg: #202020; color-scheme: "
              "dark; }",
       "x", 0x202020},
      {"rules inside at-rules do not count",
       base + "@media (min-width: 1px) { [data-theme=\"x\"] { --bg: #101010; color-scheme: dark; } }", "x",
       std::nullopt},
      {"a statement before the rule", "@import url(a.css);\n[data-theme=\"x\"] { --bg: #101010; color-scheme: dark; }",
       "x", 0x101010},
      {"not a plain colour", base + "[data-theme=\"x\"] { --bg: var(--night); color-scheme: dark; }", "x",
       std::nullopt},
      {"not hex", base + "[data-theme=\"x\"] { --bg: #12345g; color-scheme: dark; }", "x", std::nullopt},
      {"a name that tries to close the selector", base + "[data-theme=\"x\"] { --bg: #101010; color-scheme: dark; }",
       "y\"], [data-theme=\"x", std::nullopt},
      {"an empty sheet", "", "dark", std::nullopt},
      {"an unclosed rule", base + "[data-theme=\"x\"] { --bg: #101010; color-scheme: dark", "x", 0x101010},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(start_colour(c.css, c.theme, false), c.start) << c.name;
  }
}

}  // namespace
}  // namespace platform::linux_os
