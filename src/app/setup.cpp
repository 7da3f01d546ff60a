#include "app/setup.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "app/backup.h"
#include "app/events.h"
#include "app/hotkeys.h"
#include "app/identity.h"
#include "app/process.h"
#include "app/runtime.h"
#include "app/windows.h"
#include "badges/badges.h"
#include "db/query.h"
#include "platform/shell.h"
#include "tracker/hooks.h"
#include "tracker/state.h"
#include "tracker/tick.h"
#include "util/clock.h"
#include "util/result.h"
#include "util/settings.h"

namespace app {
namespace {

std::mutex jobs_mutex;
LoopJobs& jobs() {
  static LoopJobs j;
  return j;
}

LoopJobs jobs_copy() {
  std::lock_guard lock(jobs_mutex);
  return jobs();
}

// Each wait starts when the previous round has finished.
void update_round() {
  try {
    jobs_copy().update_check();
  } catch (const std::exception&) {
    // Its outcome does not matter here; the next check comes all the same.
  }
  runtime().after(kUpdateEvery, update_round);
}

void report_round() {
  const auto job = jobs_copy().report_auto;
  // The report's file and PDF work must not hold a task worker.
  const auto path = runtime().blocking([job]() -> std::optional<std::string> {
    try {
      return job();
    } catch (const std::exception&) {
      return std::nullopt;  // a failed job raises nothing; the next round tries again
    }
  });
  if (path) alert_push({{"kind", "report_ready"}, {"data", {{"path", *path}}}});
  runtime().after(kReportEvery, report_round);
}

}  // namespace

void loop_jobs_set(LoopJobs next) {
  std::lock_guard lock(jobs_mutex);
  jobs() = std::move(next);
}

std::string main_window_title() {
  return std::string(kAppName) + " " + kVersion + " \u2014 by " + kDeveloper;
}

void crash_recover() {
  const auto alive = db::kv_get("alive");
  // The heartbeat is stored as a signed decimal, as the pomodoro count is.
  const auto parsed = alive ? badges::parse_count(*alive) : std::nullopt;
  const int64_t recovery = parsed ? *parsed : util::now_secs();
  (void)db::execute("UPDATE sessions SET end = MAX(start, ?1) WHERE end IS NULL", {recovery});
}

void setup() {
  // What a backup or a restore cut short left behind (a plain copy of the database among it).
  backup_leftovers_clean();
  // Sessions left open by a run that ended without closing them.
  crash_recover();

  auto& shell = platform::shell();
  tracker::set_tray_refresh_hook([] { platform::shell().tray_refresh(); });
  // One notice per badge earned, raised after the tick has let go of its state.
  tracker::set_badges_check_hook([] {
    for (const auto& id : badges::badges_check()) alert_push(badges::badge_notice(id));
  });
  shell.tray_menu_rebuild();
  shell.tray_refresh();

  const util::Settings settings = util::settings_get();
  const bool by_logon = autostarted();
  if (shell.window_exists("main")) {
    shell.window_set_title("main", main_window_title());
    if (!(by_logon && settings.start_minimized)) shell.window_show("main");
  }

  try {
    std::thread([] { tracker::tracker_thread(); }).detach();
  } catch (const std::system_error&) {
    util::fatal("failed to spawn thread");
  }

  runtime().spawn([by_logon] { startup_task(by_logon); });
  runtime().after(kUpdateFirst, update_round);
  runtime().after(kReportFirst, report_round);
}

void startup_task(bool by_logon) {
  hotkeys_register();
  if (util::settings_get().mini_visible) mini_window_set(true);
  if (by_logon && util::settings_get().auto_start_work) tracker::work_start("timer");
}

void single_instance_event() { main_window_show(); }

}  // namespace app
