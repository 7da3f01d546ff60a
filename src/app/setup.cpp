#include "app/setup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/backup.h"
#include "app/hotkeys.h"
#include "app/identity.h"
#include "app/process.h"
#include "app/restore.h"
#include "app/runtime.h"
#include "app/storage_notice.h"
#include "app/windows.h"
#include "badges/badges.h"
#include "db/connection.h"
#include "db/heartbeat.h"
#include "events/events.h"
#include "platform/shell.h"
#include "shots/thread.h"
#include "tracker/hooks.h"
#include "tracker/snapshot.h"
#include "tracker/state.h"
#include "tracker/tick.h"
#include "updater/updater.h"
#include "util/clock.h"
#include "util/fatal.h"
#include "util/instance_files.h"
#include "util/settings/settings.h"

namespace app {

// Whether the background work set-up started may still run, and how much of
// it runs right now.
struct LoopControl {
  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;
  int running = 0;

  // False once stopped; otherwise the caller runs and must call leave().
  bool enter() {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    ++running;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex);
    if (--running == 0) idle.notify_all();
  }
  // Waits for the rounds in progress. The wait is bounded because the
  // start-up task may be waiting for the main thread (to register the
  // shortcuts) while the main thread is the one stopping: after the bound the
  // stop goes on, and the late round can start nothing new.
  void stop() {
    std::unique_lock lock(mutex);
    stopped = true;
    idle.wait_for(lock, std::chrono::seconds(5), [this] { return running == 0; });
  }
};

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

// Runs one round of background work unless set-up's work was stopped.
template <typename F>
void guarded(const std::shared_ptr<LoopControl>& control, F&& round) {
  if (!control->enter()) return;
  try {
    round();
  } catch (...) {
    control->leave();
    throw;
  }
  control->leave();
}

// Each wait starts when the previous round has finished.
void update_round(std::shared_ptr<LoopControl> control) {
  guarded(control, [&] {
    try {
      jobs_copy().update_check();
    } catch (const std::exception&) {
      // Its outcome does not matter here; the next check comes all the same.
    }
    runtime().after(kUpdateEvery, [control] { update_round(control); });
  });
}

void report_round(std::shared_ptr<LoopControl> control) {
  guarded(control, [&] {
    const auto job = jobs_copy().report_auto;
    // The report's file and PDF work must not hold a task worker.
    const auto path = runtime().blocking([job]() -> std::optional<std::string> {
      try {
        return job();
      } catch (const std::exception&) {
        return std::nullopt;  // a failed job raises nothing; the next round tries again
      }
    });
    if (path) events::alert_push({{"kind", "report_ready"}, {"data", {{"path", *path}}}});
    runtime().after(kReportEvery, [control] { report_round(control); });
  });
}

// The screenshot thread reads only whether work is running, and tells the pages of new pictures.
shots::ShotHooks shot_hooks() {
  shots::ShotHooks hooks;
  hooks.working = [] {
    std::lock_guard lock(tracker::STATE.mutex);
    return tracker::STATE.s.kind == "work";
  };
  hooks.emit = [](const nlohmann::json& event) { (void)events::page_event_emit(event); };
  return hooks;
}

}  // namespace

void loop_jobs_set(LoopJobs next) {
  std::lock_guard lock(jobs_mutex);
  jobs() = std::move(next);
}

std::string main_window_title() {
  return std::string(kAppName) + " " + kVersion + " \u2014 by " + kDeveloper;
}

db::Written<void> crash_recover() {
  // The same rule as for a restored database: open sessions end at the last
  // heartbeat (no later than now), the usage rows recorded during them with them.
  return db::recover_at_start(util::now_secs());
}

void live_files_register() {
  db::live_files_register();
  util::settings_live_files_register();
  restore_live_files_register();
  util::instance_live_files_register();
}

Running setup() {
  // Another program's lock met at start is waited for once, not by every read.
  const db::OneWait one_wait;
  live_files_register();
  // What a backup or a restore cut short left behind (a plain copy of the database among it).
  backup_leftovers_clean();
  // Sessions left open by a run that ended without closing them.
  const auto recovered = crash_recover();
  // Storage that cannot be used is told once, before anything is tracked.
  (void)
      util::settings_get();  // a read: loads the file, so that a broken one is known to the notice
  // A current project or task whose row is gone no longer names it. Where this cannot be
  // saved, nothing is lost: every choice read and every session write checks the ids again.
  (void)tracker::choice_reconcile();
  if (!storage_notice_raise(
          recovered ? std::nullopt
                    : std::optional<Unclosed>(Unclosed{recovered.error(), recovered.cause(),
                                                       db::ending_owed_unread()}))) {
    // A quit the user asked for: a page may have started work meanwhile.
    tracker::work_end_for_exit();
    platform::shell().exit(0);
    return Running();
  }

  auto& shell = platform::shell();
  tracker::set_tray_refresh_hook([] { platform::shell().tray_refresh(); });
  // One notice per badge earned, raised after the tick has let go of its state.
  tracker::set_badges_check_hook([] {
    for (const auto& id : badges::badges_check()) events::alert_push(badges::badge_notice(id));
  });
  shell.tray_menu_rebuild();
  shell.tray_refresh();

  const util::Settings settings = util::settings_get();
  const bool by_logon = autostarted();
  if (shell.window_exists("main")) {
    shell.window_set_title("main", main_window_title());
    if (!(by_logon && settings.start_minimized)) {
      shell.window_show("main");
    } else if (!shell.tray_present()) {
      // Hidden, it could only come back by starting the program again: with no tray
      // to bring it back from, it starts minimised, as closing it does.
      shell.window_minimize("main");
      shell.window_show("main");
    }
  }

  Running running;
  try {
    running.tracker_ = std::jthread([](std::stop_token stop) { tracker::tracker_thread(stop); });
    running.shots_ =
        std::jthread([](std::stop_token stop) { shots::shot_thread(stop, shot_hooks()); });
  } catch (const std::system_error&) {
    util::fatal("failed to spawn thread");
  }

  auto control = running.loops_;
  runtime().spawn([control, by_logon] { guarded(control, [&] { startup_task(by_logon); }); });
  runtime().after(kUpdateFirst, [control] { update_round(control); });
  runtime().after(kReportFirst, [control] { report_round(control); });
  return running;
}

Running::Running() : loops_(std::make_shared<LoopControl>()) {}
Running::Running(Running&&) noexcept = default;
Running& Running::operator=(Running&& other) noexcept {
  if (this != &other) {
    stop();
    tracker_ = std::move(other.tracker_);
    shots_ = std::move(other.shots_);
    loops_ = std::move(other.loops_);
  }
  return *this;
}
Running::~Running() {
  stop();
}

void Running::stop() {
  if (tracker_.joinable()) {
    tracker_.request_stop();
    tracker_.join();
  }
  if (shots_.joinable()) {
    shots_.request_stop();
    shots_.join();
  }
  if (loops_) loops_->stop();
}

void startup_task(bool by_logon) {
  hotkeys_register();
  // The stored wish: nothing is saved, so nothing can fail.
  if (util::settings_get().mini_visible) (void)mini_window_set(true);
  // No page waits for this answer: a failure is told through the pop-up.
  if (by_logon && util::settings_get().auto_start_work)
    tracker::tell_failure(tracker::work_start("timer"));
}

void single_instance_event() {
  main_window_show();
}

void update_check_job() {
  (void)updater::update_check(updater::client());
}

}  // namespace app
