/*
 * Turns shortcut text into modifier bits and an X keysym name. accelerator_parse splits the text
 * on '+', strips blanks from each piece and lowercases it, then tries modifier_of before key_of.
 * Modifiers combine by OR in any order, and exactly one key must come last. For example, " ctrl +
 * Shift+F5 " gives modifiers 3 and key "F5".
 */
#include "platform/linux/accelerator.h"

#include <array>
#include <utility>
#include <vector>

#include "util/text.h"

namespace platform::linux_os {
namespace {

// Only spaces and tabs are stripped; a piece of blanks alone becomes empty, which the parser
// rejects.
std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint8_t> modifier_of(const std::string& name) {
  // Several names share a bit, so "Ctrl+Control+S" sets kCtrl once and parses.
  static const std::array<std::pair<std::string_view, uint8_t>, 13> kNames{{
      {"ctrl", kCtrl}, {"control", kCtrl}, {"cmdorctrl", kCtrl}, {"commandorcontrol", kCtrl},
      {"commandorctrl", kCtrl}, {"cmdorcontrol", kCtrl}, {"alt", kAlt}, {"option", kAlt},
      {"shift", kShift}, {"super", kSuper}, {"meta", kSuper}, {"cmd", kSuper}, {"command", kSuper},
  }};
  for (const auto& [n, bit] : kNames) {
    if (name == n) return bit;
  }
  return std::nullopt;
}

std::optional<std::string> key_of(const std::string& name) {
  // A single lowercase letter or digit is its own keysym, so "f" alone is the letter key.
  if (name.size() == 1) {
    const char c = name[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return name;
  }
  // "f" with one or two digits gives F1–F24; the name[1] check rejects "f0" and "f01", and "f25"
  // gives nothing.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  // "num0" to "num9" give keypad keysyms: "num5" becomes "KP_5".
  if (name.size() == 4 && name.rfind("num", 0) == 0 && name[3] >= '0' && name[3] <= '9') {
    return std::string("KP_") + name[3];
  }
  // Punctuation may be spelled out or written as itself, but '+' only as "plus", because '+'
  // separates names.
  static const std::vector<std::pair<std::string_view, std::string_view>> kKeys{
      {"space", "space"}, {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"},
      {"escape", "Escape"}, {"esc", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"del", "Delete"}, {"insert", "Insert"}, {"home", "Home"}, {"end", "End"},
      {"pageup", "Prior"}, {"pagedown", "Next"}, {"up", "Up"}, {"down", "Down"},
      {"left", "Left"}, {"right", "Right"}, {"arrowup", "Up"}, {"arrowdown", "Down"},
      {"arrowleft", "Left"}, {"arrowright", "Right"}, {"printscreen", "Print"}, {"pause", "Pause"},
      {"scrolllock", "Scroll_Lock"}, {"plus", "plus"}, {"minus", "minus"}, {"-", "minus"},
      {"equal", "equal"}, {"=", "equal"}, {"comma", "comma"}, {",", "comma"},
      {"period", "period"}, {".", "period"}, {"slash", "slash"}, {"/", "slash"},
      {"backslash", "backslash"}, {"\\", "backslash"}, {"semicolon", "semicolon"}, {";", "semicolon"},
      {"quote", "apostrophe"}, {"'", "apostrophe"}, {"backquote", "grave"}, {"`", "grave"},
      {"bracketleft", "bracketleft"}, {"[", "bracketleft"}, {"bracketright", "bracketright"},
      {"]", "bracketright"},
  };
  for (const auto& [n, sym] : kKeys) {
    if (name == n) return std::string(sym);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> accelerator_parse(std::string_view text) {
  Accelerator result;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    // Names are ASCII; any other text simply matches none of them.
    const std::string name = util::to_lower(
        strip_blanks(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    // The empty check rejects "Ctrl++S" and a leading or trailing '+'; have_key rejects anything
    // after the key, even a modifier, as in "S+Ctrl".
    if (name.empty() || have_key) return std::nullopt;  // "Ctrl++S", or a name after the key
    if (auto bit = modifier_of(name)) {
      result.modifiers |= *bit;
    } else if (auto key = key_of(name)) {
      result.key = std::move(*key);
      have_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, such as "Ctrl+Shift", give nothing.
  if (!have_key) return std::nullopt;
  return result;
}

}  // namespace platform::linux_os
