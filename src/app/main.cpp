// Hourloom entry: a single-instance tray application whose windows show the
// embedded pages. The desktop layer does the GTK work; this file supplies the
// program's own parts.
#include <charconv>
#include <string>

#include "db/query.h"
#include "platform/linux/entry.h"
#include "util/clock.h"
#include "util/settings.h"

namespace {

// The interface language: the setting, else the pages' stored choice, else English.
std::string ui_lang_get() {
  const util::Settings settings = util::settings_get();
  if (!settings.lang.empty()) return settings.lang;
  if (auto stored = db::kv_get("ui_lang")) return *stored;
  return "en";
}

util::Result<bool> setup(platform::linux_os::Desktop& desktop, bool autostarted) {
  // Sessions a previous run left open end at its last heartbeat.
  int64_t recovery = util::now_secs();
  if (auto alive = db::kv_get("alive")) {
    // A signed decimal: optional "+" or "-", then digits only.
    std::string_view text = *alive;
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool sign_twice = !alive->empty() && (*alive)[0] == '+' && !text.empty() && text[0] == '-';
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && !sign_twice) recovery = value;
  }
  (void)db::execute("UPDATE sessions SET end = MAX(start, ?1) WHERE end IS NULL", {recovery});

  desktop.create_tray();
  const util::Settings settings = util::settings_get();
  desktop.shell().set_title("main", "Hourloom 1.0.0 — by fenmoor");
  if (!(autostarted && settings.start_minimized)) desktop.shell().show("main");
  desktop.hotkeys_register();
  if (settings.mini_visible) desktop.mini_window_set(true);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::linux_os::EntryHooks hooks;
  hooks.assets = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  hooks.invoke = [](const std::string&, const std::string& command, nlohmann::json, platform::linux_os::Reply reply) {
    reply.err("unknown command `" + command + "`");
  };
  hooks.desktop.ui_lang = ui_lang_get;
  hooks.setup = setup;
  return platform::linux_os::desktop_main(argc, argv, std::move(hooks));
}
