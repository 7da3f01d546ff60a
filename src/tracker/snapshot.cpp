// The StatusSnapshot: state, today's totals, activity, idle, application,
// pomodoro and earnings, built once a second and after every state change.
#include "tracker/snapshot.h"

#include <mutex>

#include "db/categories.h"
#include "db/connection.h"
#include "db/earnings.h"
#include "db/query.h"
#include "events/events.h"
#include "tracker/day_score.h"
#include "tracker/hooks.h"
#include "tracker/state.h"
#include "util/clock.h"
#include "util/settings/settings.h"

namespace tracker {
namespace {

nlohmann::json optional_int(std::optional<int64_t> v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

// (active, total) of a query that sums them; both 0 when it fails.
std::pair<int64_t, int64_t> counters(std::string_view sql, const db::Params& params) {
  // Yields zeros when the result is not a non-empty array; a missing or non-integer column also
  // counts as 0. The aliases "a" and "n" in each caller's SQL must match the names read here.
  const nlohmann::json rows = db::query_json(sql, params);
  if (!rows.is_array() || rows.empty()) return {0, 0};
  const auto& row = rows[0];
  auto as_int = [](const nlohmann::json& v) {
    return v.is_number_integer() ? v.get<int64_t>() : int64_t{0};
  };
  return {as_int(row.value("a", nlohmann::json())), as_int(row.value("n", nlohmann::json()))};
}

// Saved counters plus the pending ones, as a percentage clamped to 0..100.
std::optional<int64_t> with_pending(std::pair<int64_t, int64_t> saved, const TrackerState& st) {
  // 128-bit arithmetic keeps the sum and the multiplication by 100 from overflowing int64. For
  // example, saved (30, 50) plus pending (5, 10) gives 35 * 100 / 60 = 58, since integer division
  // truncates.
  const __int128 total = static_cast<__int128>(saved.second) + st.slot_total;
  // No total means no percentage at all, which the snapshot sends as null rather than 0.
  if (total <= 0) return std::nullopt;
  const __int128 pct = (static_cast<__int128>(saved.first) + st.slot_active) * 100 / total;
  return static_cast<int64_t>(pct < 0 ? 0 : pct > 100 ? 100 : pct);
}

}  // namespace

nlohmann::json status_snapshot() {
  // Settings and the clock are read before STATE is taken, following the lock order. The database
  // reads below then run inside the lock, so the state and the day's totals describe the same
  // moment.
  const util::Settings settings = util::settings_get();
  const int64_t t = util::now_secs();
  const auto [from, to] = util::day_bounds("");

  nlohmann::json snap = nlohmann::json::object();
  std::lock_guard lock(STATE.mutex);
  const TrackerState& st = STATE.s;

  const int64_t today_work = db::kind_seconds("work", from, to, t);
  const int64_t today_break = db::kind_seconds("break", from, to, t);
  const int64_t today_breaks = db::query_i64(
      "SELECT COUNT(*) FROM sessions WHERE kind = 'break' AND start >= ?1 AND start < ?2",
      {from, to});

  std::optional<int64_t> activity;
  std::optional<int64_t> activity_now;
  // With no pending counters, the stored activity alone answers and activity_now stays null.
  // Otherwise both figures add the slot counters not yet written by activity_flush.
  if (st.slot_total == 0) {
    activity = db::activity_percent(from, to);
  } else {
    activity = with_pending(counters("SELECT COALESCE(SUM(active),0) AS a, COALESCE(SUM(total),0) "
                                     "AS n FROM activity WHERE slot >= ?1 AND "
                                     "slot < ?2",
                                     {from, to}),
                            st);
    // Rounds down to the start of the current ten-minute slot: t = 1234 gives 1200.
    const int64_t slot = t / 600 * 600;
    activity_now = with_pending(
        counters(
            "SELECT COALESCE(active,0) AS a, COALESCE(total,0) AS n FROM activity WHERE slot = ?1",
            {slot}),
        st);
  }

  // Today's money by the rule the statistics use; a rate that cannot be
  // billed leaves it without a figure.
  const std::optional<int64_t> earned_cents = db::earnings(from, to, t).cents();

  snap["type"] = "tick";
  snap["state"] = st.kind;
  // Counts from the current session's start; idle always reports 0 whatever session_start still
  // holds.
  snap["session_secs"] = st.kind == "idle" ? int64_t{0} : t - st.session_start;
  snap["today_work"] = today_work;
  snap["today_break"] = today_break;
  snap["today_breaks"] = today_breaks;
  snap["score"] = day_score(today_work, today_break, today_breaks, activity);
  snap["activity"] = optional_int(activity);
  snap["activity_now"] = optional_int(activity_now);
  // Seconds the user has been away so far, or null while input is recent.
  snap["idle"] = st.idle_since ? nlohmann::json(t - *st.idle_since) : nlohmann::json();
  if (st.idle_pending) {
    snap["idle_pending"] = {{"from", st.idle_pending->from},
                            {"to", st.idle_pending->to},
                            {"secs", st.idle_pending->to - st.idle_pending->from}};
  } else {
    snap["idle_pending"] = nullptr;
  }
  if (st.app_now) {
    snap["app_now"] = {{"app", st.app_now->app},
                       {"site", st.app_now->site},
                       {"title", st.app_now->title},
                       {"category", db::app_category(st.app_now->exe, st.app_now->site)}};
  } else {
    snap["app_now"] = nullptr;
  }
  snap["project_id"] = optional_int(settings.project_id);
  snap["task_id"] = optional_int(settings.task_id);
  if (st.pomo) {
    const Pomodoro& p = *st.pomo;
    // A paused timer shows its frozen remainder. A running one is clamped at 0, so a phase that is
    // due but not yet advanced (for example, while its session write is retried) shows 0 rather
    // than a negative number.
    const int64_t left = p.paused_left ? *p.paused_left : std::max<int64_t>(p.end - t, 0);
    snap["pomo"] = {{"phase", p.phase},
                    {"left", left},
                    {"paused", p.paused_left.has_value()},
                    {"round", p.round},
                    {"rounds", settings.pomo_rounds}};
  } else {
    snap["pomo"] = nullptr;
  }
  snap["focus"] = st.focus;
  snap["goal_min"] = settings.daily_goal_min;
  snap["earned"] =
      earned_cents ? nlohmann::json(static_cast<double>(*earned_cents) / 100.0) : nlohmann::json();
  snap["currency"] = settings.currency;
  return snap;
}

TrayStatus tray_status() {
  const int64_t t = util::now_secs();
  const auto [from, to] = util::day_bounds("");
  // Under the lock, as in the snapshot, so that the state and the total agree.
  std::lock_guard lock(STATE.mutex);
  // Reads only the work total, so it costs one query instead of the full snapshot.
  return {STATE.s.kind, db::kind_seconds("work", from, to, t)};
}

void event_send(const nlohmann::json& payload) {
  (void)events::page_event_emit(payload);
}

void state_emit() {
  // status_snapshot takes STATE itself and releases it before returning, so the tray hook runs
  // unlocked as hooks.h requires. Callers must therefore not hold STATE when calling this.
  event_send(status_snapshot());
  tray_refresh();
}

void alert_raise(const std::string& kind, nlohmann::json data) {
  // Builds the alert as {"kind", "data"}, the shape that tell_failure and the idle alerts pass in.
  nlohmann::json alert = nlohmann::json::object();
  alert["kind"] = kind;
  alert["data"] = std::move(data);
  events::alert_push(std::move(alert));
}

nlohmann::json not_written_data(const std::string& error) {
  return {{"error", error}};
}

}  // namespace tracker
