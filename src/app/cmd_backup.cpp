// The backup and restore commands: tasks that choose a file (or take the
// given path), then write or read the backup on the blocking pool.
#include "app/backup.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/runtime.h"
#include "events/events.h"
#include "platform/shell.h"
#include "tracker/snapshot.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/text.h"

namespace app {
namespace {

using nlohmann::json;

const platform::FileFilter kBackupFilter{"Hourloom backup", "zqbackup"};

json cancelled() { return {{"cancelled", true}}; }

std::optional<std::filesystem::path> backup_dialog(const std::string& proposed) {
  return platform::shell().save_dialog("Save backup", proposed, kBackupFilter, util::dialog_dir());
}

std::optional<std::filesystem::path> restore_dialog() {
  return platform::shell().open_dialog("Restore a backup", kBackupFilter, util::dialog_dir());
}

}  // namespace

void task_backup_create(Call& call) {
  Args a(call.name, call.args);
  const std::string password = a.text("password");
  const auto given = a.opt_path("path");
  if (!a.ok()) return call.responder.reject(a.error());
  if (util::scalar_count(password) < 4) return call.responder.reject("pw.short");

  const std::string proposed = "Hourloom backup " + util::today_text() + ".zqbackup";
  std::optional<std::filesystem::path> path = given;
  if (!path) path = dialog_answer(runtime().blocking([proposed] { return backup_dialog(proposed); }));
  if (!path) return call.responder.resolve(cancelled());

  const auto written = runtime().blocking([p = *path, password] { return backup_write(p, password); });
  if (!written) return call.responder.reject(written.error());
  call.responder.resolve({{"path", util::path_text(*path)}});
}

void task_backup_restore(Call& call) {
  Args a(call.name, call.args);
  const std::string password = a.text("password");
  const auto given = a.opt_path("path");
  if (!a.ok()) return call.responder.reject(a.error());

  std::optional<std::filesystem::path> path = given;
  if (!path) path = dialog_answer(runtime().blocking([] { return restore_dialog(); }));
  if (!path) return call.responder.resolve(cancelled());

  // Nothing of the running period changes until the backup has been read
  // and checked whole: a refused restore leaves the user's work running. The
  // restore itself ends the period as it swaps the data.
  const auto restored = runtime().blocking([p = *path, password] { return backup_read(p, password); });
  if (!restored) return call.responder.reject(restored.error());
  tracker::state_emit();
  // Every page drops what it shows and loads again: projects, tasks and
  // sessions it lists may be gone.
  (void)events::page_event_emit({{"type", "restored"}});
  call.responder.resolve({{"ok", true}});
}

}  // namespace app
