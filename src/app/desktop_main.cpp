#include "app/desktop_main.h"

#include <charconv>
#include <string>

#include "app/identity.h"
#include "app/process.h"
#include "app/windows.h"
#include "db/query.h"
#include "platform/linux/entry.h"
#include "util/clock.h"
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

// The last heartbeat as a signed decimal (optional "+" or "-", then digits only), else now.
int64_t recovery_time() {
  const auto alive = db::kv_get("alive");
  if (!alive) return util::now_secs();
  std::string_view text = *alive;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const bool second_sign = text.size() != alive->size() && !text.empty() && text[0] == '-';
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || second_sign || ec != std::errc() || end != text.data() + text.size()) return util::now_secs();
  return value;
}

// Until the tracker's operations are in, the shortcuts reach only the mini timer.
void register_shortcuts(platform::Shell& shell) {
  shell.shortcuts_unregister_all();
  const util::Settings settings = util::settings_get();
  if (!settings.hotkeys) return;
  shell.shortcut_register(settings.hk_mini, [](bool pressed) {
    if (pressed) mini_window_set(!util::settings_get().mini_visible);
  });
}

util::Result<bool> setup(platform::linux_os::DesktopShell& shell) {
  // Sessions a previous run left open end at its last heartbeat, never before their start.
  (void)db::execute("UPDATE sessions SET end = MAX(start, ?1) WHERE end IS NULL", {recovery_time()});
  shell.create_tray();
  shell.tray_refresh();
  const util::Settings settings = util::settings_get();
  shell.window_set_title("main", std::string(kAppName) + " " + kVersion + " — by " + kDeveloper);
  if (!(autostarted() && settings.start_minimized)) shell.window_show("main");
  register_shortcuts(shell);
  if (settings.mini_visible) mini_window_set(true);
  return true;
}

}  // namespace

int desktop_run(int argc, char** argv, DesktopOptions options) {
  process_args_set(std::vector<std::string>(argv, argv + argc));
  platform::linux_os::EntryHooks hooks;
  hooks.assets = std::move(options.assets);
  hooks.invoke = [extra = std::move(options.extra_command)](const std::string&, const std::string& command,
                                                            nlohmann::json args, platform::Responder responder) {
    Call call{command, std::move(args), std::move(responder)};
    if (extra && extra(call)) return;
    if (!invoke_handler(call)) call.responder.reject("command " + command + " not found");
  };
  hooks.desktop.ui_lang = ui_lang_get;
  hooks.desktop.mini_set = mini_window_set;
  hooks.setup = setup;
  hooks.second_start = main_window_show;
  return platform::linux_os::desktop_main(argc, argv, std::move(hooks));
}

}  // namespace app
