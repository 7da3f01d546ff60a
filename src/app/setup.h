// Start-up: what runs once the shell's event loop is ready, and the background
// tasks it starts.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace app {

// The title of the main window: name, version, an em dash and the developer.
std::string main_window_title();

// On the main thread, once, when the event loop is ready and the main window
// exists (hidden): closes the sessions a previous run left open at its last
// heartbeat, tells the user of storage that cannot be used (and only asks the
// shell to exit when the user chooses Quit there), builds the tray, titles and
// shows the main window, starts the tracker thread and the start-up task, the
// update loop and the report loop.
void setup();

// Closes every session left open at the last heartbeat (kv "alive"), or at
// now when there is none, never before a session's own start.
void crash_recover();

// Once, on the task runtime: the global shortcuts, the mini window when it was
// on, and work when started at log-on with auto_start_work set.
void startup_task(bool autostarted);

// A second start of the program: bring the running main window forward.
void single_instance_event();

// The jobs of the background loops. The update check and the scheduled report
// arrive with their modules; until then both do nothing. Tests replace them.
struct LoopJobs {
  std::function<void()> update_check = [] {};
  // The path of a report just written, or nothing.
  std::function<std::optional<std::string>()> report_auto = [] { return std::optional<std::string>(); };
};
void loop_jobs_set(LoopJobs jobs);

// The loop waits, in seconds.
inline constexpr double kUpdateFirst = 20;
inline constexpr double kUpdateEvery = 21600;
inline constexpr double kReportFirst = 30;
inline constexpr double kReportEvery = 3600;

}  // namespace app
