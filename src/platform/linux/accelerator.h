// Shortcut texts such as "Ctrl+Alt+S": modifier names and one key name joined
// by "+", letter case ignored, blanks around each name allowed. Pure text work;
// the X11 side turns the key name into a key code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_os {

enum Modifier : uint8_t { kShift = 1, kCtrl = 2, kAlt = 4, kSuper = 8 };

struct Accelerator {
  uint8_t modifiers = 0;  // Modifier bits
  std::string key;        // an X keysym name: "s", "F5", "space", "Return", ...
  bool operator==(const Accelerator&) const = default;
};

// Nothing when the text is not one valid combination (no key, two keys, an
// empty or unknown name).
std::optional<Accelerator> accelerator_parse(std::string_view text);

}  // namespace platform::linux_os
