#include "tracker/idle.h"

#include <algorithm>

#include "db/query.h"
#include "tracker/snapshot.h"
#include "util/clock.h"

namespace tracker {

int64_t idle_threshold(const util::Settings& settings) {
  return static_cast<int64_t>(std::max<uint32_t>(settings.idle_min, 1)) * 60;
}

void idle_log_insert(int64_t from, int64_t to, const std::string& action) {
  (void)db::insert("INSERT INTO idle_log(start, end, action) VALUES (?1, ?2, ?3)", {from, to, action});
}

void idle_detect(std::unique_lock<std::mutex>& lock, int64_t t, uint32_t idle_secs, const util::Settings& settings,
                 std::vector<PendingAlert>& alerts) {
  TrackerState& st = STATE.s;
  const int64_t b = idle_secs;
  const bool idle_now = settings.idle_mode != "off" && b >= idle_threshold(settings);
  if (idle_now) {
    if (!st.idle_since) {
      // A stretch that began while the user was already away (a resume by the
      // pomodoro, say) is idle from its own start, not from before it.
      const int64_t since = std::max(t - b, st.session_start);
      st.idle_since = since;
      if (auto usage = std::exchange(st.usage, std::nullopt)) db::usage_end(usage->first, since);
    }
    return;
  }
  if (!st.idle_since || b > 2) return;
  const int64_t from = *st.idle_since;
  const int64_t to = t - b;
  st.idle_since.reset();
  st.idle_pending = IdlePeriod{from, to, st.session_serial};
  if (settings.idle_mode == "pause") {
    lock.unlock();
    (void)idle_resolve("discard");
    alerts.push_back({"idle_dropped", {{"secs", t - from}}});
    lock.lock();
    return;
  }
  alerts.push_back({"idle", {{"from", from}, {"to", to}, {"secs", to - from}}});
}

util::Result<void> idle_resolve(const std::string& action) {
  const util::Settings settings = util::settings_get();
  std::unique_lock lock(STATE.mutex);
  TrackerState& st = STATE.s;
  if (!st.idle_pending) return {};
  const IdlePeriod period = *st.idle_pending;
  // The decision trims only the session the period happened in.
  const bool trims = st.kind == "work" && action != "work" && period.session_serial == st.session_serial;
  const int64_t t = util::now_secs();
  const int64_t start = std::min(period.to, t);
  // The rows the decision opens come first: when one cannot be written, the
  // period stays undecided and the work runs on as it was.
  int64_t brk = 0;
  if (trims && action == "break") {
    brk = db::session_insert("break", period.from, settings.project_id, std::nullopt, "idle");
    if (brk == 0) return util::Error{kSessionNotWritten};
  }
  int64_t next = 0;
  if (trims && action != "end") {
    next = db::session_insert("work", start, settings.project_id, settings.task_id, "timer");
    if (next == 0) {
      if (brk != 0) (void)db::execute("DELETE FROM sessions WHERE id = ?1", {brk});
      return util::Error{kSessionNotWritten};
    }
  }
  st.idle_pending.reset();
  idle_log_insert(period.from, period.to, action);
  if (!trims) return {};
  if (auto id = std::exchange(st.session, std::nullopt)) db::session_end(*id, period.from);
  if (brk != 0) db::session_end(brk, period.to);
  if (action == "end") {
    // Work ended when the user left; what was recorded after the return
    // (a usage row, activity counters) ends with the decision.
    if (auto usage = std::exchange(st.usage, std::nullopt)) db::usage_end(usage->first, t);
    activity_flush(st);
    st.kind = "idle";
    st.pomo.reset();
  } else {
    session_adopt(st, next, start);
    st.work_since = start;
    st.reminded = false;
  }
  lock.unlock();
  state_emit();
  return {};
}

}  // namespace tracker
