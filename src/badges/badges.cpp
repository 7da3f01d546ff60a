/*
 * Turns the whole stored history into the fourteen badge conditions and records each one that is
 * met. badges_check runs one aggregate query per measure and maps the measures onto the earned
 * table in the order of BADGE_IDS. It then inserts each earned id, and returns only the ids whose
 * insert added a row.
 */
#include "badges/badges.h"

#include "db/query.h"
#include "db/writes.h"
#include "stats/stats.h"
#include "util/clock.h"

namespace badges {

// The position of each id must match the position of its condition in earned within badges_check.
const std::array<std::string_view, 14> BADGE_IDS = {
    "first_hour", "hours_10",   "hours_100", "hours_500", "goal_first", "streak_3", "streak_7",
    "streak_30",  "early_bird", "night_owl", "deep_work", "pomo_10",    "pomo_50",  "focused_day",
};

int64_t pomos() {
  const std::optional<std::string> text = db::kv_get("pomos");
  return text ? db::parse_int64(*text).value_or(0) : 0;
}

nlohmann::json badge_notice(std::string_view id) {
  return {{"kind", "badge"}, {"data", {{"id", std::string(id)}}}};
}

std::vector<std::string> badges_check() {
  const int64_t now = util::now_secs();
  // A work session that is still open (no end) counts up to now.
  const int64_t total = db::query_i64(
      "SELECT SUM(COALESCE(end, ?1) - start) FROM sessions WHERE kind = 'work'", {now});
  const int64_t pomodoros = pomos();
  const int64_t goal_markers = db::query_i64("SELECT COUNT(*) FROM kv WHERE k LIKE 'goal:%'");
  const int64_t best_streak = stats::streaks().best;
  // Local start hours 4 to 6 inclusive, so a start at 06:59 still counts.
  const int64_t early = db::query_i64(
      "SELECT COUNT(*) FROM sessions WHERE kind = 'work' AND "
      "CAST(strftime('%H', start, 'unixepoch', 'localtime') AS INTEGER) BETWEEN 4 AND 6");
  // Either ending at 23:00 or later local time (an open session is judged by now), or starting
  // before 04:00.
  const int64_t late = db::query_i64(
      "SELECT COUNT(*) FROM sessions WHERE kind = 'work' AND "
      "(CAST(strftime('%H', COALESCE(end, ?1), 'unixepoch', 'localtime') AS INTEGER) >= 23\n"
      "OR CAST(strftime('%H', start, 'unixepoch', 'localtime') AS INTEGER) < 4)",
      {now});
  const int64_t long_sessions = db::query_i64(
      "SELECT COUNT(*) FROM sessions WHERE kind = 'work' AND COALESCE(end, ?1) - start >= 7200",
      {now});
  // A day counts when its activity slots total at least two hours and at least 80 percent of that
  // time was active: 9000 total with 7200 active gives 720000 >= 720000, so it counts.
  const int64_t focused_days = db::query_i64(
      "SELECT COUNT(*) FROM (SELECT date(slot, 'unixepoch', 'localtime') d, "
      "SUM(active) a, SUM(total) tt FROM activity GROUP BY d)\n"
      "WHERE tt >= 7200 AND a * 100 >= tt * 80");

  // The values are seconds: 3600 is one hour, so the four time thresholds are 1, 10, 100 and 500
  // hours.
  const bool earned[14] = {
      total >= 3600,      total >= 36000,   total >= 360000,   total >= 1800000,  goal_markers >= 1,
      best_streak >= 3,   best_streak >= 7, best_streak >= 30, early >= 1,        late >= 1,
      long_sessions >= 1, pomodoros >= 10,  pomodoros >= 50,   focused_days >= 1,
  };
  std::vector<std::string> stored;
  for (size_t i = 0; i < BADGE_IDS.size(); ++i) {
    if (!earned[i]) continue;
    // The primary key lets exactly one insert of an id change a row, so two
    // checks at once still announce a badge only once.
    const auto changed = db::execute(db::writes::kBadgeEarn,
                                     {BADGE_IDS[i], now});
    // A failed insert, or one that found the id already stored, is left out.
    if (changed.ok() && *changed == 1) stored.emplace_back(BADGE_IDS[i]);
  }
  return stored;
}

}  // namespace badges
