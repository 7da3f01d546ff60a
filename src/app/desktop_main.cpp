#include "app/desktop_main.h"

#include <memory>
#include <string>

#include "app/hotkeys.h"
#include "app/process.h"
#include "app/setup.h"
#include "app/windows.h"
#include "db/query.h"
#include "platform/linux/entry.h"
#include "platform/linux/tray_text.h"
#include "tracker/snapshot.h"
#include "updater/http.h"
#include "util/settings.h"

namespace app {
namespace {

// The interface language: the setting, else the pages' stored choice, else English.
std::string ui_lang_get() {
  const util::Settings settings = util::settings_get();
  if (!settings.lang.empty()) return settings.lang;
  if (auto stored = db::kv_get("ui_lang")) return *stored;
  return "en";
}

}  // namespace

int desktop_run(int argc, char** argv, DesktopOptions options) {
  process_args_set(std::vector<std::string>(argv, argv + argc));
  // The one HTTP client, before anything else; the process ends when it cannot be built.
  (void)updater::client();
  platform::linux_os::EntryHooks hooks;
  hooks.assets = std::move(options.assets);
  hooks.invoke = [extra = std::move(options.extra_command)](const std::string&, const std::string& command,
                                                            nlohmann::json args, platform::Responder responder) {
    Call call{command, std::move(args), std::move(responder)};
    if (extra && extra(call)) return;
    if (!invoke_handler(call)) call.responder.reject("command " + command + " not found");
  };
  hooks.desktop.tracker = tray_action;
  hooks.desktop.status = [] {
    tracker::TrayStatus s = tracker::tray_status();
    return std::pair{std::move(s.state), s.today_work};
  };
  hooks.desktop.ui_lang = ui_lang_get;
  // The tray's switch, as the shortcut's: a switch that cannot be saved
  // leaves the window as it was, which is what the user sees.
  hooks.desktop.mini_set = [](bool on) { (void)mini_window_set(on); };
  // The tracker thread and the loops are stopped and joined once the event
  // loop has ended, so that no tick is cut off halfway by the exit.
  auto running = std::make_shared<Running>();
  hooks.setup = [running](platform::linux_os::DesktopShell& shell) -> util::Result<void> {
    // The icon exists before the set-up gives it its menu and first state.
    shell.create_tray();
    *running = setup();
    return {};
  };
  hooks.second_start = single_instance_event;
  hooks.before_exit = [running] { running->stop(); };
  return platform::linux_os::desktop_main(argc, argv, std::move(hooks));
}

}  // namespace app
