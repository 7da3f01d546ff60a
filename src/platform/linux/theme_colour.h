// What a window shows before its page has drawn anything: the page background of the theme
// the user chose, read from the pages' own style sheet, so that the colours live in one place.
// Pure functions, tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::linux_os {

struct ThemeBackground {
  uint32_t rgb = 0;   // 0xRRGGBB: the theme's --bg
  bool dark = false;  // the theme declares color-scheme: dark
};

// The theme's page background as the style sheet declares it: "light" is the :root rule, any
// other theme its [data-theme="name"] rule over :root, and "system" is "dark" or "light" as the
// desktop prefers, the way the pages resolve it. Nothing when the sheet has no such theme or its
// --bg is not a plain #rgb / #rrggbb colour.
std::optional<ThemeBackground> theme_background(std::string_view css, std::string_view theme, bool system_dark);

// The colour a window paints before its page: a dark theme's page background (against a white
// flash on a dark desktop); nothing for light themes, whose windows keep the colour they had.
std::optional<uint32_t> start_colour(std::string_view css, std::string_view theme, bool system_dark);

}  // namespace platform::linux_os
