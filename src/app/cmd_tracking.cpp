// The tracking commands: thin layers over the tracker operations, each
// answering with the fresh status so that a page redraws at once.
#include "app/commands.h"
#include "tracker/idle.h"
#include "tracker/pomodoro.h"
#include "tracker/snapshot.h"
#include "tracker/state.h"
#include "util/limits.h"

namespace app {

using nlohmann::json;

namespace {
Answer snapshot() { return tracker::status_snapshot(); }
}  // namespace

Answer cmd_start_work(Args&) {
  if (auto started = tracker::work_start("timer"); !started) return util::Error{started.error()};
  return snapshot();
}

Answer cmd_take_break(Args&) {
  if (auto started = tracker::break_start(); !started) return util::Error{started.error()};
  return snapshot();
}

Answer cmd_resume_work(Args&) {
  if (auto resumed = tracker::work_resume(); !resumed) return util::Error{resumed.error()};
  return snapshot();
}

Answer cmd_end_work(Args&) {
  if (auto ended = tracker::work_end(); !ended) return util::Error{ended.error()};
  return snapshot();
}

Answer cmd_set_project(Args& a) {
  const auto project_id = a.opt_i64("projectId");
  const auto task_id = a.opt_i64("taskId");
  if (!a.ok()) return rejected(a);
  if (auto assigned = tracker::project_assign(project_id, task_id); !assigned) return util::Error{assigned.error()};
  return snapshot();
}

Answer cmd_resolve_idle(Args& a) {
  const std::string action = a.text("action");
  if (!a.ok()) return rejected(a);
  // The answer is kept in the idle log as given.
  if (auto refusal = util::text_refusal(action, util::kShortLimit)) return *refusal;
  if (auto resolved = tracker::idle_resolve(action); !resolved) return util::Error{resolved.error()};
  return json(nullptr);
}

Answer cmd_focus_mode(Args& a) {
  const bool on = a.boolean("on");
  if (!a.ok()) return rejected(a);
  tracker::focus_set(on);
  tracker::state_emit();
  return snapshot();
}

Answer cmd_pomo(Args& a) {
  const std::string action = a.text("action");
  if (!a.ok()) return rejected(a);
  if (action == "start") {
    if (auto started = tracker::pomo_start(); !started) return util::Error{started.error()};
  } else if (action == "pause") {
    tracker::pomo_pause();
  } else if (action == "stop") {
    tracker::pomo_stop();
  } else if (action == "skip") {
    tracker::pomo_skip();
  }
  return snapshot();
}

}  // namespace app
