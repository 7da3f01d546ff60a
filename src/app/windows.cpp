#include "app/windows.h"

#include "platform/shell.h"
#include "util/settings.h"

namespace app {

void main_window_show() {
  auto& shell = platform::shell();
  shell.window_unminimize("main");
  shell.window_show("main");
  shell.window_focus("main");
}

void main_window_to_tray() {
  auto& shell = platform::shell();
  if (shell.tray_present()) shell.window_hide("main");
  else shell.window_minimize("main");
}

util::Result<void> mini_window_set(bool on) {
  // The wish already stored (at start) needs no save.
  if (util::settings_get().mini_visible != on) {
    if (auto stored = util::settings_update([on](util::Settings& s) { s.mini_visible = on; }); !stored) {
      return util::Error{stored.error()};
    }
  }
  platform::shell().run_on_main([on] {
    // Hiding a mini window that was never created does nothing; showing creates it.
    if (on) platform::shell().window_show("mini");
    else platform::shell().window_hide("mini");
  });
  return {};
}

}  // namespace app
