#include "app/dispatcher.h"

#include <functional>
#include <memory>
#include <unordered_map>

#include "app/commands.h"
#include "app/backup.h"
#include "app/file_tasks.h"
#include "app/runtime.h"
#include "app/shots_tasks.h"

namespace app {
namespace {

using SyncBody = Answer (*)(Args&);
// A task body receives the whole call, arguments undecoded, and answers it itself.
using TaskBody = void (*)(Call&);

struct Command {
  SyncBody sync = nullptr;
  TaskBody task = nullptr;
};

// Commands whose bodies are not part of the program yet are absent, so the
// shell rejects them as unknown rather than a body pretending to work.
const std::unordered_map<std::string, Command>& table() {
  static const std::unordered_map<std::string, Command> commands = {
      {"start_work", {cmd_start_work}},
      {"take_break", {cmd_take_break}},
      {"resume_work", {cmd_resume_work}},
      {"end_work", {cmd_end_work}},
      {"set_project", {cmd_set_project}},
      {"resolve_idle", {cmd_resolve_idle}},
      {"focus_mode", {cmd_focus_mode}},
      {"pomo", {cmd_pomo}},
      {"projects", {cmd_projects}},
      {"project_save", {cmd_project_save}},
      {"project_delete", {cmd_project_delete}},
      {"tasks", {cmd_tasks}},
      {"task_save", {cmd_task_save}},
      {"task_delete", {cmd_task_delete}},
      {"sessions", {cmd_sessions}},
      {"session_save", {cmd_session_save}},
      {"session_delete", {cmd_session_delete}},
      {"day_summary", {cmd_day_summary}},
      {"stats_range", {cmd_stats_range}},
      {"timeline", {cmd_timeline}},
      {"apps", {cmd_apps}},
      {"goals", {cmd_goals}},
      {"heatmap", {cmd_heatmap}},
      {"rules", {cmd_rules}},
      {"rule_set", {cmd_rule_set}},
      {"shots_list", {cmd_shots_list}},
      {"shot_export", {cmd_shot_export}},
      {"shots_delete", {cmd_shots_delete}},
      {"shot_now", {nullptr, task_shot_now}},
      {"shot_image", {nullptr, task_shot_image}},
      {"open_path", {cmd_open_path}},
      {"open_url", {cmd_open_url}},
      {"get_state", {cmd_get_state}},
      {"save_settings", {cmd_save_settings}},
      {"set_ui_lang", {cmd_set_ui_lang}},
      {"show_window", {cmd_show_window}},
      {"hide_main", {cmd_hide_main}},
      {"quit_app", {cmd_quit_app}},
      {"mini", {cmd_mini}},
      {"popup_take", {cmd_popup_take}},
      {"popup_action", {cmd_popup_action}},
      // Reports and invoices, written on the blocking pool after a save dialog.
      {"export_data", {nullptr, task_export_data}},
      {"make_invoice", {nullptr, task_make_invoice}},
      {"install_update", {nullptr, task_install_update}},
      {"check_update", {nullptr, task_check_update}},
      {"choose_folder", {nullptr, task_choose_folder}},
      // The privacy password, and backups (tasks: a dialog, then the work).
      {"vault", {cmd_vault}},
      {"set_password", {cmd_set_password}},
      {"reset_password", {cmd_reset_password}},
      {"check_password", {cmd_check_password}},
      {"backup_create", {nullptr, task_backup_create}},
      {"backup_restore", {nullptr, task_backup_restore}},
  };
  return commands;
}

void answer(platform::Responder& responder, const Answer& result) {
  if (result.ok()) responder.resolve(result.value());
  else responder.reject(result.error());
}

}  // namespace

bool invoke_handler(Call& call) {
  const auto it = table().find(call.name);
  if (it == table().end()) return false;
  const Command& command = it->second;
  if (command.task != nullptr) {
    auto owned = std::make_shared<Call>(std::move(call));
    runtime().spawn([owned, body = command.task] {
      try {
        body(*owned);
      } catch (const std::exception& e) {
        owned->responder.reject(e.what());
      }
      // A task that returned without answering is rejected when the call goes.
    });
    return true;
  }
  Args args(call.name, call.args);
  try {
    answer(call.responder, command.sync(args));
  } catch (const std::exception& e) {
    // A body never throws by design; should one, the page still gets its one answer.
    call.responder.reject(e.what());
  }
  return true;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& entry : table()) names.push_back(entry.first);
  return names;
}

bool is_task_command(const std::string& name) {
  const auto it = table().find(name);
  return it != table().end() && it->second.task != nullptr;
}

}  // namespace app
