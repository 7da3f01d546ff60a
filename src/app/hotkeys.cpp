/*
 * Reads the hotkey settings and registers each non-blank combination with the platform shell, and
 * routes each registered press through shortcut_event to a tracker operation or the mini window.
 * Tray menu items go through tray_action to the same tracker calls. Each tracker result goes to
 * tracker::tell_failure, which reports any refusal in the pop-up.
 */
#include "app/hotkeys.h"

#include <array>
#include <utility>

#include "app/windows.h"
#include "platform/shell.h"
#include "tracker/snapshot.h"
#include "tracker/state.h"
#include "util/settings/settings.h"
#include "util/text.h"

namespace app {

void hotkeys_register() {
  auto& shell = platform::shell();
  // Clearing first makes a second call replace the earlier set rather than add to it, so settings
  // changes can simply call this again.
  shell.shortcuts_unregister_all();
  const util::Settings s = util::settings_get();
  if (!s.hotkeys) return;
  const std::array<std::pair<const std::string*, const char*>, 3> pairs = {
      {{&s.hk_toggle, "toggle"}, {&s.hk_end, "end"}, {&s.hk_mini, "mini"}}};
  for (const auto& [text, action] : pairs) {
    if (util::trim(*text).empty()) continue;
    // The text as stored, not trimmed: the facility decides what parses.
    (void)shell.shortcut_register(
        *text, [action = std::string(action)](bool pressed) { shortcut_event(action, pressed); });
  }
}

void shortcut_event(const std::string& action, bool pressed) {
  // Releases are ignored, so holding a combination acts once.
  if (!pressed) return;
  // No page waits for these answers: a failure is told through the pop-up.
  if (action == "end") {
    tracker::tell_failure(tracker::work_end());
  } else if (action == "toggle") {
    tracker::tell_failure(tracker::toggle());
  } else {
    // Any action other than "end" or "toggle" lands here; only "mini" is registered.
    mini_window_toggle();
  }
}

void tray_action(const std::string& action) {
  if (action == "start") {
    tracker::tell_failure(tracker::work_start("timer"));
  } else if (action == "break") {
    tracker::tell_failure(tracker::break_start());
  } else if (action == "resume") {
    tracker::tell_failure(tracker::work_resume());
  } else if (action == "end") {
    // An unknown item does nothing.
    tracker::tell_failure(tracker::work_end());
  }
}

}  // namespace app
