#include "app/windows.h"

#include "app/hotkeys.h"
#include "db/query.h"
#include "tracker/snapshot.h"
#include "util/settings/settings.h"

namespace app {
namespace {

// The close button keeps the main window when it goes to the tray; otherwise
// the shell quits.
bool main_window_close() {
  if (!util::settings_get().close_to_tray) return false;
  main_window_to_tray();
  return true;
}

std::optional<std::pair<int32_t, int32_t>> mini_window_place() {
  const util::Settings settings = util::settings_get();
  if (!settings.mini_x || !settings.mini_y) return std::nullopt;
  return std::make_pair(*settings.mini_x, *settings.mini_y);
}

// Every move is saved (a drag saves once per move event). A position that
// cannot be saved keeps the last one saved: the window stays where it was put
// for this run, and the next move saves again.
void mini_window_moved(int32_t x, int32_t y) {
  (void)util::settings_update([x, y](util::Settings& s) {
    s.mini_x = x;
    s.mini_y = y;
  });
}

}  // namespace

std::string ui_lang() {
  const util::Settings settings = util::settings_get();
  if (!settings.lang.empty()) return settings.lang;
  if (auto stored = db::kv_get("ui_lang")) return *stored;
  return "en";
}

void main_window_show() {
  auto& shell = platform::shell();
  shell.window_unminimize("main");
  shell.window_show("main");
  shell.window_focus("main");
}

void main_window_to_tray() {
  auto& shell = platform::shell();
  if (shell.tray_present())
    shell.window_hide("main");
  else
    shell.window_minimize("main");
}

util::Result<void> mini_window_set(bool on) {
  // The wish already stored (at start) needs no save.
  if (util::settings_get().mini_visible != on) {
    if (auto stored = util::settings_update([on](util::Settings& s) { s.mini_visible = on; });
        !stored) {
      return util::Error{stored.error()};
    }
  }
  platform::shell().run_on_main([on] {
    // Hiding a mini window that was never created does nothing; showing creates it.
    if (on)
      platform::shell().window_show("mini");
    else
      platform::shell().window_hide("mini");
  });
  return {};
}

// A switch that cannot be saved leaves the window as it was: what the user
// sees is what the next start shows, and nothing else changed.
void mini_window_toggle() {
  (void)mini_window_set(!util::settings_get().mini_visible);
}

platform::ShellHooks shell_hooks() {
  platform::ShellHooks hooks;
  hooks.tracker = tray_action;
  hooks.status = [] {
    tracker::TrayStatus s = tracker::tray_status();
    return std::pair{std::move(s.state), s.today_work};
  };
  hooks.ui_lang = ui_lang;
  hooks.theme = [] { return util::settings_get().theme; };
  hooks.main_close = main_window_close;
  hooks.mini_place = mini_window_place;
  hooks.mini_moved = mini_window_moved;
  hooks.mini_toggle = mini_window_toggle;
  return hooks;
}

}  // namespace app
