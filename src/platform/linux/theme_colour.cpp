#include "platform/linux/theme_colour.h"

#include <string>
#include <vector>

namespace platform::linux_os {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f");
  return s.substr(first, last - first + 1);
}

std::string without_comments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  size_t pos = 0;
  while (pos < css.size()) {
    const size_t open = css.find("/*", pos);
    out.append(css.substr(pos, open == std::string_view::npos ? css.npos : open - pos));
    if (open == std::string_view::npos) break;
    const size_t close = css.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    pos = close + 2;
  }
  return out;
}

// Whether one of the rule's comma-separated selectors is exactly `wanted`.
bool selects(std::string_view selectors, std::string_view wanted) {
  while (true) {
    const size_t comma = selectors.find(',');
    if (trim(selectors.substr(0, comma)) == wanted) return true;
    if (comma == std::string_view::npos) return false;
    selectors.remove_prefix(comma + 1);
  }
}

// The value of a custom property or property in the sheet's top-level rules for the selectors,
// later rules and later selectors winning, as the cascade has it for these plain rules. Rules
// inside at-rules (@media, @keyframes) are not looked at.
std::optional<std::string> declared(std::string_view css, const std::vector<std::string>& selectors,
                                    std::string_view property) {
  std::optional<std::string> found;
  for (const std::string& wanted : selectors) {
    size_t pos = 0;
    while (pos < css.size()) {
      const size_t open = css.find('{', pos);
      if (open == std::string_view::npos) break;
      // A statement before the rule (@import ...;) is not part of its selector.
      std::string_view selector = css.substr(pos, open - pos);
      if (const size_t semicolon = selector.rfind(';'); semicolon != std::string_view::npos) {
        selector.remove_prefix(semicolon + 1);
      }
      // The matching brace: at-rules hold rules of their own.
      size_t close = open + 1;
      for (int depth = 1; close < css.size(); ++close) {
        if (css[close] == '{') ++depth;
        if (css[close] == '}' && --depth == 0) break;
      }
      std::string_view body = css.substr(open + 1, close - open - 1);
      pos = close + 1;
      if (!selects(selector, wanted)) continue;
      while (!body.empty()) {
        const size_t end = body.find(';');
        const std::string_view declaration = body.substr(0, end);
        const size_t colon = declaration.find(':');
        if (colon != std::string_view::npos && trim(declaration.substr(0, colon)) == property) {
          found = std::string(trim(declaration.substr(colon + 1)));
        }
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
      }
    }
  }
  return found;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint32_t> hex_colour(std::string_view text) {
  if (text.size() != 4 && text.size() != 7) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  uint32_t rgb = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    // #abc is #aabbcc.
    rgb = text.size() == 4 ? (rgb << 8) | static_cast<uint32_t>(d * 17) : (rgb << 4) | static_cast<uint32_t>(d);
  }
  return rgb;
}

}  // namespace

std::optional<ThemeBackground> theme_background(std::string_view css, std::string_view theme, bool system_dark) {
  if (theme == "system") theme = system_dark ? "dark" : "light";
  // Every theme is the light one with its own rule laid over it.
  // A name the sheet does not know shows the light page, as it does in the pages.
  std::vector<std::string> selectors{":root"};
  if (theme != "light") selectors.push_back("[data-theme=\"" + std::string(theme) + "\"]");
  const std::string sheet = without_comments(css);
  const auto bg = declared(sheet, selectors, "--bg");
  const auto rgb = bg ? hex_colour(*bg) : std::nullopt;
  if (!rgb) return std::nullopt;
  return ThemeBackground{*rgb, declared(sheet, selectors, "color-scheme") == "dark"};
}

std::optional<uint32_t> start_colour(std::string_view css, std::string_view theme, bool system_dark) {
  const auto look = theme_background(css, theme, system_dark);
  if (!look || !look->dark) return std::nullopt;
  return look->rgb;
}

}  // namespace platform::linux_os
