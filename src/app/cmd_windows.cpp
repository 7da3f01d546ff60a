// Windows and the desktop: bring the main window forward, the mini timer,
// opening files, folders and web addresses.
#include <system_error>

#include "app/commands.h"
#include "app/windows.h"
#include "events/events.h"
#include "platform/shell.h"

namespace app {

using nlohmann::json;

Answer cmd_show_window(Args& a) {
  const auto page = a.opt_text("page");
  if (!a.ok()) return rejected(a);
  main_window_show();
  if (page) (void)events::page_event_emit({{"type", "go"}, {"page", *page}});
  return json(nullptr);
}

Answer cmd_mini(Args& a) {
  const bool on = a.boolean("on");
  if (!a.ok()) return rejected(a);
  if (auto set = mini_window_set(on); !set) return util::Error{set.error()};
  return json(nullptr);
}

Answer cmd_open_path(Args& a) {
  const std::filesystem::path path = a.path("path");
  const auto select = a.opt_bool("select");
  if (!a.ok()) return rejected(a);
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (select.value_or(false) && exists) {
    platform::shell().open_path(path, true);
  } else if (select.value_or(false)) {
    // The item to show is missing: open the folder that would hold it (creating
    // it), rather than making a folder named like the file.
    std::filesystem::create_directories(path.parent_path(), ec);
    platform::shell().open_path(path.parent_path(), false);
  } else {
    if (!exists) std::filesystem::create_directories(path, ec);
    platform::shell().open_path(path, false);
  }
  return json(nullptr);
}

Answer cmd_open_url(Args& a) {
  const std::string url = a.text("url");
  if (!a.ok()) return rejected(a);
  if (url.size() >= 8 && url.rfind("https://", 0) == 0) platform::shell().open_url(url);
  return json(nullptr);
}

}  // namespace app
