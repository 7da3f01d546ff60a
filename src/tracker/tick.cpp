// One tick: heartbeat, idle, activity, sampling, reminders, pomodoro, snapshot.
#include "tracker/tick.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "db/categories.h"
#include "db/heartbeat.h"
#include "db/query.h"
#include "tracker/hooks.h"
#include "tracker/idle.h"
#include "tracker/pomodoro.h"
#include "tracker/snapshot.h"
#include "tracker/state.h"
#include "tracker/usage.h"
#include "util/clock.h"
#include "util/schedule.h"
#include "util/settings/settings.h"
#include "util/system.h"
#include "win/sample.h"

namespace tracker {
namespace {

// Whether a timer last fired at `last` is due again at t. A last time in the
// future means the wall clock was set back (a time-server correction, a change
// by hand): waiting for the clock to pass it again would stop the heartbeat and
// the reminders for as long as the step, so such a timer is due at once.
bool due(int64_t t, int64_t last, int64_t every) {
  return t < last || t - last >= every;
}

void count_activity(TrackerState& st, int64_t t, uint32_t idle_secs) {
  const int64_t s = t / 600 * 600;
  if (s != st.slot) {
    activity_flush(st);
    st.slot = s;
  }
  const auto last = util::last_input_tick();
  if (idle_secs == 0 || (last && *last != st.last_input)) ++st.slot_active;
  if (last) st.last_input = *last;
  if (++st.slot_total >= 60) activity_flush(st);
}

void check_distraction(TrackerState& st, const util::Settings& settings,
                       const win::ForegroundSample& sample, int64_t t,
                       std::vector<PendingAlert>& alerts) {
  const bool focus_phase = st.pomo && !st.pomo->paused_left && st.pomo->phase == "focus";
  if (!settings.distraction_alert || !(st.focus || focus_phase)) return;
  if (!due(t, st.distraction_last, 61)) return;
  if (db::app_category(sample.exe, sample.site) != "distracting") return;
  st.distraction_last = t;
  alerts.push_back({"distraction", {{"name", sample.site.empty() ? sample.app : sample.site}}});
}

// Working outside the schedule: on a day that is not scheduled, or before its
// start or from its end on.
bool outside_schedule(const util::Settings& settings, int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  tm local{};
  if (localtime_r(&tt, &local) == nullptr) return false;
  const int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
  const auto& days = settings.schedule_days;
  if (std::find(days.begin(), days.end(), weekday) == days.end()) return true;
  const auto start = util::clock_minutes(settings.schedule_start);
  const auto end = util::clock_minutes(settings.schedule_end);
  if (!start || !end || *start >= *end) return false;
  const uint32_t minutes = static_cast<uint32_t>(local.tm_hour * 60 + local.tm_min);
  return minutes < *start || minutes >= *end;
}

}  // namespace

void tick_loop(std::stop_token stop, const std::function<void(uint64_t)>& tick,
               std::chrono::milliseconds period) {
  std::mutex pause_mutex;
  std::condition_variable_any pause;
  for (uint64_t n = 1;; ++n) {
    {
      std::unique_lock lock(pause_mutex);
      if (pause.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) return;
    }
    // One failing tick must not end tracking, nor the process; the next tick
    // works on whatever this one left.
    try {
      tick(n);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "hourloom: tracker tick %llu failed: %s\n",
                   static_cast<unsigned long long>(n), e.what());
    } catch (...) {
      std::fprintf(stderr, "hourloom: tracker tick %llu failed\n",
                   static_cast<unsigned long long>(n));
    }
  }
}

void tracker_thread(std::stop_token stop) {
  tick_loop(stop, tick, std::chrono::seconds(1));
}

void tick(uint64_t n) {
  const util::Settings settings = util::settings_get();
  const int64_t t = util::now_secs();
  std::vector<PendingAlert> alerts;
  std::optional<uint64_t> pomo_due;

  std::unique_lock lock(STATE.mutex);
  {
    TrackerState& st = STATE.s;
    if (due(t, st.alive_last, 20)) {
      st.alive_last = t;
      // No one waits on the heartbeat: one not stored leaves the previous one,
      // so a crash ends the session up to 20 s earlier; the next is written
      // 20 s on, and a disk that stays full is told by the session writes.
      (void)db::heartbeat_store(t);
    }
    if (st.pomo && !st.pomo->paused_left && t >= st.pomo->end) pomo_due = st.pomo->version;
  }

  if (STATE.s.kind == "work") {
    const uint32_t idle_secs = util::idle_seconds();
    idle_detect(lock, t, idle_secs, settings, alerts);
    // The lock may have been released and taken again: read the state afresh.
    TrackerState& st = STATE.s;
    const bool idle_now = st.idle_since.has_value();
    if (st.kind == "work") {
      if (settings.activity_tracking) count_activity(st, t, idle_secs);
      if (n % 2 == 0) {
        auto sample = win::foreground_sample();
        if (sample) {
          if (!idle_now && settings.app_tracking) usage_update(st, *sample, t);
          check_distraction(st, settings, *sample, t, alerts);
        }
        st.app_now = std::move(sample);
      }
      if (settings.work_reminder_min > 0 && !st.reminded && !idle_now &&
          t - st.work_since >= static_cast<int64_t>(settings.work_reminder_min) * 60) {
        st.reminded = true;
        alerts.push_back({"break_reminder", {{"mins", (t - st.work_since) / 60}}});
      }
      if (settings.eye_care && !idle_now) {
        if (st.eye_last == 0) st.eye_last = t;
        const int64_t period = settings.eye_every_min >= 6 ? settings.eye_every_min : 5;
        if (due(t, st.eye_last, period * 60)) {
          st.eye_last = t;
          alerts.push_back({"eye", nlohmann::json::object()});
        }
      }
      if (settings.schedule_enabled && settings.overtime_alert && n % 30 == 0) {
        const std::string today = util::date_text(t);
        if (today != st.overtime_day && outside_schedule(settings, t)) {
          st.overtime_day = today;
          alerts.push_back({"overtime", {{"end", settings.schedule_end}}});
        }
      }
    }
  }

  TrackerState& st = STATE.s;
  if (st.kind != "work") st.app_now.reset();
  if (n % 30 == 0 && settings.daily_goal_min > 0 && st.kind == "work") {
    const std::string today = util::date_text(t);
    if (today != st.goal_day) {
      const auto [from, to] = util::day_bounds("");
      if (db::kind_seconds("work", from, to, t) >=
          static_cast<int64_t>(settings.daily_goal_min) * 60) {
        st.goal_day = today;
        // The marker only counts the day for the goal badges, and the goal's
        // pop-up is raised either way; no one waits on it here, and a full
        // disk is told by the next session write, which answers its failure.
        (void)db::kv_set("goal:" + today, "1");
        alerts.push_back({"goal", {{"mins", settings.daily_goal_min}}});
      }
    }
  }
  const bool working = st.kind == "work";
  lock.unlock();

  if (pomo_due) pomo_advance(pomo_due);
  for (auto& a : alerts) alert_raise(a.kind, std::move(a.data));
  event_send(status_snapshot());
  // The tray's title shows today's work in minutes: kept current between state changes.
  if (working && n % kTrayEvery == 0) tray_refresh();
  if (n % 300 == 0) badges_check();
}

}  // namespace tracker
