// Leaving the main window, quitting, and the pop-up notices.
#include "app/commands.h"
#include "app/windows.h"
#include "events/events.h"
#include "platform/shell.h"
#include "tracker/idle.h"
#include "tracker/pomodoro.h"
#include "tracker/state.h"
#include "util/limits.h"
#include "util/settings/settings.h"

namespace app {

using nlohmann::json;

Answer cmd_hide_main(Args&) {
  if (util::settings_get().close_to_tray) {
    main_window_to_tray();
  } else {
    tracker::work_end_for_exit();  // the running period ends before the process does
    platform::shell().exit(0);
  }
  return json(nullptr);
}

Answer cmd_quit_app(Args&) {
  tracker::work_end_for_exit();
  platform::shell().exit(0);
  return json(nullptr);
}

Answer cmd_popup_take(Args&) {
  return events::alerts_take();
}

Answer cmd_popup_action(Args& a) {
  const std::string kind = a.text("kind");
  const std::string action = a.text("action");
  if (!a.ok()) return rejected(a);
  util::Result<void> done;
  if (kind == "idle") {
    // The answer is kept in the idle log as given.
    if (auto refusal = util::text_refusal(action, util::kShortLimit)) return *refusal;
    done = tracker::idle_resolve(action);
  } else if (kind == "pomo" && action == "skip")
    tracker::pomo_skip();
  else if ((kind == "goal" || kind == "overtime") && action == "end")
    done = tracker::work_end();
  else if (kind == "break_reminder" && action == "break")
    done = tracker::break_start();
  else if (action == "show")
    main_window_show();
  if (!done) return util::Error{done.error()};
  return json(nullptr);
}

}  // namespace app
