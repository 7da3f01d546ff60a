// The tray menu and tooltip texts in English and Bangla, and the image that
// stands for a tracker state. Pure functions, tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linux_os {

struct TrayItem {
  std::string id;  // empty for a separator
  std::string label;
  bool operator==(const TrayItem&) const = default;
};

enum class TrayImage { kWork, kBreak, kIdle };

// The nine entries of the tray menu, in order.
std::vector<TrayItem> tray_menu_items(bool bangla);

// "Hourloom — " and the status text; today_work counts only while working.
std::string tray_tooltip(std::string_view state, int64_t today_work, bool bangla);

// "work" and "break" exactly; anything else is the idle image.
TrayImage tray_image_for(std::string_view state);

}  // namespace platform::linux_os
