// Changing the user settings from a page, and the interface language.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/commands.h"
#include "app/hotkeys.h"
#include "db/query.h"
#include "db/writes.h"
#include "events/events.h"
#include "platform/shell.h"
#include "util/limits.h"
#include "util/paths.h"
#include "util/settings/settings.h"
#include "util/text.h"

namespace app {
namespace {

using nlohmann::json;

template <size_t N>
bool one_of(const std::string& value, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

template <typename T>
void bound(T& value, T low, T high) {
  value = std::clamp(value, low, high);
}

// The previous settings with the patch laid over them, checked and corrected as
// a save does; the reader's message when a value does not fit its key.
util::Result<util::Settings> merged(const util::Settings& previous, const json& patch) {
  json object = util::settings_value(previous);
  for (const auto& [key, value] : patch.items()) {
    // The vault's keys change only through the password commands, and the
    // current project and task only with the running session (set_project).
    if (key == "vault_pub" || key == "vault_secret" || key == "has_vault") continue;
    if (key == "project_id" || key == "task_id") continue;
    if (object.contains(key)) object[key] = value;
  }
  auto read = util::settings_from_value(object);
  if (!read) return read;
  util::Settings s = std::move(read.value());
  // A text is held to its limit when it changes. One stored before, longer
  // (an older settings file), stays as it is, so that saving any other key
  // still works; the page's field shows it and takes no more.
  using util::Settings;
  static const std::array<std::pair<std::string Settings::*, const util::TextLimit*>, 10> kTexts = {
      {
          {&Settings::your_name, &util::kNameLimit},
          {&Settings::currency, &util::kCurrencyLimit},
          {&Settings::hk_toggle, &util::kShortcutLimit},
          {&Settings::hk_end, &util::kShortcutLimit},
          {&Settings::hk_mini, &util::kShortcutLimit},
          {&Settings::shots_folder, &util::kPathLimit},
          {&Settings::reports_folder, &util::kPathLimit},
          {&Settings::schedule_start, &util::kShortLimit},
          {&Settings::schedule_end, &util::kShortLimit},
          {&Settings::last_report, &util::kShortLimit},
      }};
  for (const auto& [member, limit] : kTexts) {
    if (s.*member == previous.*member) continue;
    if (auto refusal = util::text_refusal(s.*member, *limit)) return *refusal;
  }
  // A folder the program writes into must name one: not empty, and no NUL
  // character, before which the system would stop reading.
  const std::pair<const char*, const std::string*> folders[] = {
      {"shots_folder", &s.shots_folder}, {"reports_folder", &s.reports_folder}};
  for (const auto& [key, folder] : folders) {
    if (patch.contains(key) && !util::path_usable(*folder)) {
      return util::Error{"invalid value for \"" + std::string(key) +
                         "\": expected a path (not empty, without NUL characters)"};
    }
  }
  // Screenshots are written, read and deleted only inside this folder; a
  // relative one would depend on wherever the program was started.
  if (patch.contains("shots_folder") && !std::filesystem::path(s.shots_folder).is_absolute()) {
    return util::Error{"invalid value for \"shots_folder\": expected an absolute path"};
  }

  static constexpr std::array<std::string_view, 7> kThemes = {
      "light", "dark", "aurora", "ocean", "sunset", "midnight", "system"};
  static constexpr std::array<std::string_view, 3> kLangs = {"", "en", "bn"};
  static constexpr std::array<std::string_view, 3> kIdleModes = {"ask", "pause", "off"};
  static constexpr std::array<std::string_view, 3> kReports = {"off", "weekly", "monthly"};
  if (!one_of(s.theme, kThemes)) s.theme = previous.theme;
  if (!one_of(s.lang, kLangs)) s.lang = previous.lang;
  if (!one_of(s.idle_mode, kIdleModes)) s.idle_mode = previous.idle_mode;
  if (!one_of(s.auto_report, kReports)) s.auto_report = previous.auto_report;

  if (s.shots_encrypt && s.vault_pub.empty()) s.shots_encrypt = false;  // nothing to seal with
  // Without a password the lock would ask for nothing: the settings would only look locked.
  if (s.protect_settings && s.vault_pub.empty()) s.protect_settings = false;

  // A new shortcut text must be one the shortcut facility understands; a word
  // such as "banana" would be stored and silently never work. Empty turns the
  // shortcut off; a text stored before is left alone.
  static const std::array<std::string util::Settings::*, 3> kShortcuts = {
      &util::Settings::hk_toggle, &util::Settings::hk_end, &util::Settings::hk_mini};
  for (const auto member : kShortcuts) {
    const std::string& text = s.*member;
    if (text == previous.*member || util::trim(text).empty()) continue;
    if (!platform::shell().shortcut_parses(text)) return util::Error{"shortcut.bad"};
  }

  bound<uint32_t>(s.idle_min, 1, 120);
  bound<uint32_t>(s.shots_interval_sec, 30, 3600);
  bound<uint8_t>(s.shots_quality, 20, 95);
  bound<uint32_t>(s.pomo_focus, 1, 180);
  bound<uint32_t>(s.pomo_short, 1, 60);
  bound<uint32_t>(s.pomo_long, 1, 120);
  bound<uint32_t>(s.pomo_rounds, 1, 12);
  s.daily_goal_min = std::min<uint32_t>(s.daily_goal_min, 1440);
  return s;
}

// The running program's own file, for the autostart entry.
util::Result<std::filesystem::path> program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return util::Error{"/proc/self/exe: " + ec.message()};
  if (path.empty()) return util::Error{"/proc/self/exe: no program file"};
  return path;
}

// Makes the autostart entry follow a changed setting. An entry that cannot be
// written or removed stays as it was, and so does the setting: it is put
// back and saved, so that the switch shows what the next log-on will do.
util::Result<void> autostart_follow(const util::Settings& previous, util::Settings& stored) {
  if (stored.autostart == previous.autostart) return {};
  const util::Result<void> done = [&]() -> util::Result<void> {
    auto& shell = platform::shell();
    if (!stored.autostart) return shell.autostart_set(false, std::filesystem::path());
    const auto program = program_path();
    if (!program) return util::Error{program.error()};
    return shell.autostart_set(true, *program);
  }();
  if (done) return {};
  // Should this save fail too, the failure above is still the answer.
  if (auto kept = util::settings_update(
          [on = previous.autostart](util::Settings& s) { s.autostart = on; })) {
    stored = *kept;
  }
  return done;
}

}  // namespace

json settings_view(const util::Settings& s) {
  json view = util::settings_value(s);
  view["vault_secret"] = "";
  view["has_vault"] = !s.vault_secret.empty();
  return view;
}

Answer cmd_save_settings(Args& a) {
  const json patch = a.value_or_null("patch");
  if (!a.ok()) return rejected(a);
  if (!patch.is_object()) return util::Error{"bad patch"};
  if (auto checked = merged(util::settings_get(), patch); !checked)
    return util::Error{checked.error()};

  // The patch is laid over the record current in the writers' turn, so that a
  // change stored by another thread since (the current project, the mini
  // window's position) is kept rather than replaced by an older copy.
  // The change is kept only once settings.json holds it: a save that fails
  // is the answer, and the record (and what the page shows) stays as it was.
  util::Settings previous;
  const auto stored = util::settings_update([&](util::Settings& s) {
    previous = s;
    // The same values fit the same keys as in the check above.
    if (auto m = merged(s, patch)) s = std::move(m.value());
  });
  if (!stored) return util::Error{stored.error()};
  // The other keys are kept; an autostart entry that could not follow is the answer.
  if (auto applied = settings_changes_apply(previous, *stored); !applied)
    return util::Error{applied.error()};
  return settings_view(*stored);
}

util::Result<void> settings_changes_apply(const util::Settings& previous,
                                          const util::Settings& changed) {
  auto& shell = platform::shell();
  util::Settings stored = changed;
  const util::Result<void> autostart = autostart_follow(previous, stored);
  if (stored.hotkeys != previous.hotkeys || stored.hk_toggle != previous.hk_toggle ||
      stored.hk_end != previous.hk_end || stored.hk_mini != previous.hk_mini) {
    hotkeys_register();
  }
  if (stored.lang != previous.lang) {
    shell.tray_menu_rebuild();
    shell.tray_refresh();
  }
  (void)events::page_event_emit({{"type", "settings"}, {"settings", settings_view(stored)}});
  return autostart;
}

Answer cmd_set_ui_lang(Args& a) {
  const std::string lang = a.text("lang");
  if (!a.ok()) return rejected(a);
  if (const auto current = db::kv_get("ui_lang"); current && *current == lang) return json(nullptr);
  if (auto stored = db::execute(db::writes::kKvSet, {"ui_lang", lang == "bn" ? "bn" : "en"});
      !stored) {
    return write_refused(stored);
  }
  platform::shell().tray_menu_rebuild();
  platform::shell().tray_refresh();
  return json(nullptr);
}

}  // namespace app
