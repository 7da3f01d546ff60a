#include "tracker/idle.h"

#include <algorithm>

#include "db/query.h"
#include "db/writes.h"
#include "tracker/choice.h"
#include "tracker/snapshot.h"
#include "util/clock.h"

namespace tracker {

int64_t idle_threshold(const util::Settings& settings) {
  return static_cast<int64_t>(std::max<uint32_t>(settings.idle_min, 1)) * 60;
}

void idle_log_insert(int64_t from, int64_t to, const std::string& action) {
  // A record of a decision whose sessions are already written; losing the record changes no time
  // counted.
  (void)db::insert(db::writes::kIdleLogAdd, {from, to, action});
}

void idle_detect(StateLock& lock, int64_t t, uint32_t idle_secs, const util::Settings& settings,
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
    // A discard that could not be written leaves the away time counted as
    // work and the question pending on the main page: the user hears that
    // instead of a removal that did not happen.
    if (auto dropped = idle_resolve("discard")) {
      alerts.push_back({"idle_dropped", {{"secs", t - from}}});
    } else {
      alerts.push_back({kNotWrittenAlert, not_written_data(dropped.error())});
    }
    lock.lock();
    return;
  }
  alerts.push_back({"idle", {{"from", from}, {"to", to}, {"secs", to - from}}});
}

util::Result<void> idle_resolve(const std::string& action) {
  // The rows the decision writes name the current project: it is read and
  // written under the choice lock.
  auto choosing = choice_lock();
  const Choice choice = choice_read();
  std::unique_lock lock(STATE.mutex);
  TrackerState& st = STATE.s;
  if (!st.idle_pending) return {};
  const IdlePeriod period = *st.idle_pending;
  // The decision trims only the session the period happened in.
  const bool trims =
      st.kind == "work" && action != "work" && period.session_serial == st.session_serial;
  const int64_t t = util::now_secs();
  const int64_t start = std::min(period.to, t);
  // The decision's rows are written in one transaction before anything else
  // changes: when they cannot be, the period stays undecided and the work
  // runs on in its row as it was.
  int64_t next = 0;
  if (trims) {
    db::SessionChange change;
    change.ending = st.session;
    change.end = period.from;
    if (action == "end" && st.usage) {
      // Work ended when the user left; what was recorded after the return
      // (a usage row, activity counters) ends with the decision.
      change.usage = st.usage->first;
      change.usage_end = t;
    }
    if (action == "break")
      change.rows.push_back(
          {"break", period.from, period.to, choice.project_id, std::nullopt, "idle"});
    if (action != "end")
      change.rows.push_back(
          {"work", start, std::nullopt, choice.project_id, choice.task_id, "timer"});
    const auto written = session_change_checked(change);
    if (!written) return session_not_written(written.cause());
    next = *written;
  }
  st.idle_pending.reset();
  idle_log_insert(period.from, period.to, action);
  if (!trims) return {};
  st.session.reset();
  if (action == "end") {
    session_closed(st);
    st.kind = "idle";
    st.pomo.reset();
  } else {
    session_adopt(st, next, start);
    st.work_since = start;
    st.reminded = false;
  }
  lock.unlock();
  choosing.unlock();
  state_emit();
  return {};
}

}  // namespace tracker
