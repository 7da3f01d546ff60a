// Start-up: what runs once the shell's event loop is ready, and the background
// tasks it starts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "db/transaction.h"
#include "report/report.h"
#include "util/result.h"

namespace app {

// The title of the main window: name, version, an em dash and the developer.
std::string main_window_title();

struct LoopControl;

// What set-up started: the tracker and screenshot threads, the start-up task and the two
// background loops. stop() (or the destructor) ends them and waits for them:
// a tick or a round already running finishes, nothing of them runs afterwards.
// Called at exit, and by tests so that one test's ticks never reach the next.
class Running {
 public:
  Running();
  Running(Running&&) noexcept;
  Running& operator=(Running&&) noexcept;
  ~Running();

  // Safe to call more than once.
  void stop();

 private:
  friend Running setup();
  std::jthread tracker_;
  std::jthread shots_;  // the screenshot thread
  std::shared_ptr<LoopControl> loops_;
};

// Registers the live files of every module that owns some (the database, the
// settings, the restore's marker, the single-instance guard), so that no file
// the user chooses is written in their place or opened in their stead. The
// first step of setup(); every program goes through it.
void live_files_register();

// On the main thread, once, when the event loop is ready and the main window
// exists (hidden): closes the sessions a previous run left open at its last
// heartbeat, tells the user of storage that cannot be used (when the user
// chooses Quit there, asks the shell to exit and starts nothing), builds the
// tray, titles and shows the main window, starts the tracker thread and the
// start-up task, the update loop and the report loop.
[[nodiscard]] Running setup();

// Closes every session left open at the last heartbeat (kv "alive"), or at
// now when there is none, never before a session's own start. SQLite's
// message and the cause when they could not be closed (nothing was changed
// then; this run's heartbeats close them once they can, see
// db::recover_at_start).
[[nodiscard]] db::Written<void> crash_recover();

// Once, on the task runtime: the global shortcuts, the mini window when it was
// on, and work when started at log-on with auto_start_work set.
void startup_task(bool autostarted);

// A second start of the program: bring the running main window forward.
void single_instance_event();

// One update check with the shared client.
void update_check_job();

// The jobs of the background loops; tests replace them.
struct LoopJobs {
  // The update check; its outcome does not matter to the loop.
  std::function<void()> update_check = update_check_job;
  // The path of a report just written, or nothing.
  std::function<std::optional<std::string>()> report_auto = report::report_auto;
};
void loop_jobs_set(LoopJobs jobs);

// The loop waits, in seconds.
inline constexpr double kUpdateFirst = 20;
inline constexpr double kUpdateEvery = 21600;
inline constexpr double kReportFirst = 30;
inline constexpr double kReportEvery = 3600;

}  // namespace app
