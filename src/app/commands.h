// The bodies of the synchronous commands. Each reads its arguments first and,
// when they do not decode, answers the rejection before doing anything else.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/args.h"
#include "app/dispatcher.h"
#include "db/transaction.h"
#include "util/result.h"
#include "util/settings/settings.h"

namespace app {

using Answer = util::Result<nlohmann::json>;

// The rejection of arguments that did not decode.
inline Answer rejected(const Args& a) {
  return util::Error{a.error()};
}

// Tracking.
Answer cmd_start_work(Args& a);
Answer cmd_take_break(Args& a);
Answer cmd_resume_work(Args& a);
Answer cmd_end_work(Args& a);
Answer cmd_set_project(Args& a);
Answer cmd_resolve_idle(Args& a);
Answer cmd_focus_mode(Args& a);
Answer cmd_pomo(Args& a);

// Projects, tasks and sessions.
Answer cmd_projects(Args& a);
Answer cmd_project_save(Args& a);
Answer cmd_project_delete(Args& a);
Answer cmd_tasks(Args& a);
Answer cmd_task_save(Args& a);
Answer cmd_task_delete(Args& a);
Answer cmd_sessions(Args& a);
Answer cmd_session_save(Args& a);
Answer cmd_session_delete(Args& a);
// "project.missing" or "task.missing" when a given id names no row (removed by a
// restore or from another page since the caller listed it); nothing when both exist.
std::optional<util::Error> record_links_missing(std::optional<int64_t> project_id,
                                                std::optional<int64_t> task_id);
// The answer of a write command whose write failed: a lack of room (the disk,
// the user's quota, the largest file the process may write) in the words a
// full disk gets, whatever the system called it; any other failure as SQLite
// told it.
util::Error write_refused(const std::string& message, db::WriteCause cause);
template <typename T>
util::Error write_refused(const db::Written<T>& written) {
  return write_refused(written.error(), written.cause());
}

// Statistics and the application rules.
Answer cmd_day_summary(Args& a);
Answer cmd_stats_range(Args& a);
Answer cmd_timeline(Args& a);
Answer cmd_apps(Args& a);
Answer cmd_goals(Args& a);
Answer cmd_heatmap(Args& a);
Answer cmd_rules(Args& a);
Answer cmd_rule_set(Args& a);

// Screenshots.
Answer cmd_shots_list(Args& a);
Answer cmd_shot_export(Args& a);
Answer cmd_shots_delete(Args& a);

// Application and settings.
// The settings as a page sees them: the wrapped vault secret blanked, has_vault added.
nlohmann::json settings_view(const util::Settings& s);
Answer cmd_get_state(Args& a);
Answer cmd_save_settings(Args& a);
Answer cmd_set_ui_lang(Args& a);
// After the settings record changed wholesale (a save, a restore): the
// autostart entry, the shortcuts and the tray language follow, and every
// window gets the new settings view. When the autostart entry cannot follow,
// the setting is put back as the entry is (and saved) and the failure is the
// answer; the rest is done all the same.
[[nodiscard]] util::Result<void> settings_changes_apply(const util::Settings& previous,
                                                        const util::Settings& stored);

// Windows, pop-up and files.
Answer cmd_show_window(Args& a);
Answer cmd_hide_main(Args& a);
Answer cmd_quit_app(Args& a);
Answer cmd_mini(Args& a);
Answer cmd_popup_take(Args& a);
Answer cmd_popup_action(Args& a);
Answer cmd_open_path(Args& a);
Answer cmd_open_url(Args& a);

// Updates and the folder picker.
// Task bodies: each answers its call itself, once.
void task_install_update(Call& call);
void task_check_update(Call& call);
void task_choose_folder(Call& call);
// The privacy password and the vault.
Answer cmd_vault(Args& a);
Answer cmd_set_password(Args& a);
Answer cmd_reset_password(Args& a);
Answer cmd_check_password(Args& a);

}  // namespace app
