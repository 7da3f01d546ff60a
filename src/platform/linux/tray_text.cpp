/*
 * Builds the tray's menu, tooltip text and picture from the tracker's state name, in English or
 * Bengali as bn chooses.
 */
#include "platform/linux/tray_text.h"

#include <cstdint>

#include "util/clock.h"

namespace platform::linux_os {

// Each id is the string Tray passes to on_item; an empty id becomes a separator.
std::vector<TrayItem> tray_menu_items(bool bn) {
  return {
      {"show", bn ? "উইন্ডো দেখান" : "Show window"},
      {"", ""},
      {"start", bn ? "কাজ শুরু" : "Start work"},
      {"break", bn ? "বিরতি নিন" : "Take a break"},
      {"resume", bn ? "আবার কাজ" : "Resume work"},
      {"end", bn ? "কাজ শেষ" : "End work"},
      {"", ""},
      {"mini", bn ? "মিনি টাইমার" : "Mini timer"},
      {"quit", bn ? "বন্ধ করুন" : "Quit"},
  };
}

// Only "work" adds today's worked time, formatted by util::duration_text.
std::string tray_tooltip(std::string_view state, int64_t today_work, bool bn) {
  std::string status;
  if (state == "work") {
    status = std::string(bn ? "কাজ চলছে · আজ " : "Working · today ") + util::duration_text(today_work);
  } else if (state == "break") {
    status = bn ? "বিরতিতে" : "On a break";
  } else {
    status = bn ? "ট্র্যাকিং বন্ধ" : "Not tracking";
  }
  return "Hourloom — " + status;
}

// Any state other than "work" or "break", including an empty one, shows the idle picture.
TrayImage tray_image_for(std::string_view state) {
  if (state == "work") return TrayImage::kWork;
  if (state == "break") return TrayImage::kBreak;
  return TrayImage::kIdle;
}

}  // namespace platform::linux_os
