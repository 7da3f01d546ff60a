#include "platform/linux/tray_text.h"

#include <cstdint>

#include "util/clock.h"

namespace platform::linux_os {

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

std::pair<std::string, int64_t> tray_status(const nlohmann::json& snapshot) {
  std::pair<std::string, int64_t> status{"idle", 0};
  if (!snapshot.is_object()) return status;
  auto state = snapshot.find("state");
  if (state != snapshot.end() && state->is_string()) status.first = state->get<std::string>();
  auto work = snapshot.find("today_work");
  if (work != snapshot.end() && work->is_number_integer()) {
    // An unsigned value beyond the signed range is still a count of seconds: saturate.
    status.second = work->is_number_unsigned() && work->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                        ? INT64_MAX
                        : work->get<int64_t>();
  }
  return status;
}

TrayImage tray_image_for(std::string_view state) {
  if (state == "work") return TrayImage::kWork;
  if (state == "break") return TrayImage::kBreak;
  return TrayImage::kIdle;
}

}  // namespace platform::linux_os
