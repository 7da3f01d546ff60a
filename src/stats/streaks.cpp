// Runs of consecutive goal days. A work session counts whole on the local
// date of its start, never split at midnight.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/query.h"
#include "stats/dates.h"
#include "stats/stats.h"
#include "util/clock.h"
#include "util/settings/settings.h"

namespace stats {

Streaks streaks() {
  const int64_t now = util::now_secs();
  const int64_t goal =
      std::max<int64_t>(60, static_cast<int64_t>(util::settings_get().daily_goal_min) * 60);
  struct DayTime {
    std::optional<std::string> day;
    std::optional<int64_t> secs;
  };
  const std::vector<DayTime> rows = db::query_rows(
      "SELECT date(start, 'unixepoch', 'localtime') d, SUM(COALESCE(end, ?1) - start) secs FROM "
      "sessions "
      "WHERE kind = 'work' GROUP BY d ORDER BY d",
      {now}, [](const db::Row& row) {
        return DayTime{row.opt_text(0), row.opt_i64(1)};
      });
  std::set<DayNumber> goal_days;
  for (const DayTime& row : rows) {
    if (!row.secs || *row.secs < goal || !row.day) continue;
    if (const auto day = date_parse(*row.day)) goal_days.insert(*day);
  }

  Streaks out;
  int64_t run = 0;
  std::optional<DayNumber> previous;
  for (const DayNumber day : goal_days) {
    run = previous && day == *previous + 1 ? run + 1 : 1;
    out.best = std::max(out.best, run);
    previous = day;
  }
  if (const auto today = date_today()) {
    // A streak that ended yesterday still counts until today is over.
    DayNumber day = goal_days.count(*today) != 0 ? *today : *today - 1;
    while (goal_days.count(day) != 0) {
      ++out.current;
      --day;
    }
  }
  return out;
}

}  // namespace stats
