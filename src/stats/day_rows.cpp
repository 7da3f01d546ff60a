// Every day of a list in one statement: the figures of the single-day
// statements, computed per day in subqueries. The single-day overlap
// statements can bound the start index on one side only, so over a long
// history each of them would read every earlier session; no session is longer
// than the longest one, which bounds the other side without changing a row.
#include "stats/day_rows.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "db/earnings.h"
#include "db/query.h"
#include "stats/stats.h"
#include "tracker/day_score.h"
#include "util/clock.h"
#include "util/text.h"

namespace stats {
namespace {

using nlohmann::json;

// ?1 = the days as a JSON array of [start, end], ?2 = now. Per day, the
// integer figures of its sessions and its activity sums come back as JSON
// arrays (one subquery each instead of one per figure); the money comes as
// [rate, seconds] pairs, one per rate, summed exactly as db::earnings does.
// A rate that is no number goes as -1 (kRateColumn): JSON has no text for
// an infinity, and the day's whole array would be lost. Sessions that start
// in the day count for breaks, first and last; those that overlap it for work
// and break.
const std::string kDaysStatement =
    std::string(R"SQL(
WITH d(i, s, e) AS MATERIALIZED (SELECT CAST(key AS INTEGER), value ->> 0, value ->> 1 FROM json_each(?1)),
m(l) AS (SELECT MAX(COALESCE(end, ?2) - start) FROM sessions)
SELECT d.i i,
 (SELECT json_array(
    SUM(CASE WHEN kind = 'work' THEN MAX(0, MIN(COALESCE(end, ?2), d.e) - MAX(start, d.s)) END),
    SUM(CASE WHEN kind = 'break' THEN MAX(0, MIN(COALESCE(end, ?2), d.e) - MAX(start, d.s)) END),
    SUM(kind = 'break' AND start >= d.s),
    MIN(CASE WHEN start >= d.s THEN start END),
    MAX(CASE WHEN start >= d.s THEN COALESCE(end, ?2) END))
  FROM sessions WHERE start >= d.s - MAX(0, m.l) AND start < d.e) figures,
 (SELECT json_group_array(json_array(r, t)) FROM
   (SELECT )SQL") +
    db::kRateColumn + R"SQL( r, SUM(MAX(0, MIN(COALESCE(s.end, ?2), d.e) - MAX(s.start, d.s))) t
    FROM sessions s JOIN projects p ON p.id = s.project_id
    WHERE s.kind = 'work' AND s.start < d.e AND COALESCE(s.end, ?2) > d.s AND s.start >= d.s - m.l
    GROUP BY p.rate)) money,
 (SELECT json_array(SUM(active), SUM(total)) FROM activity WHERE slot >= d.s AND slot < d.e) samples
FROM d, m
)SQL";

// One day's row, its JSON array columns as SQLite wrote them.
struct DayRow {
  int64_t i = 0;
  std::string figures, money, samples;
};

// A JSON array column of the day row; an empty array when it is none.
json array_column(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  return value.is_array() ? value : json::array();
}

// An integer element of a figures array, 0 when missing or not an integer.
int64_t int_at(const json& array, size_t i) {
  return i < array.size() && array[i].is_number_integer() ? array[i].get<int64_t>() : 0;
}

// A day's activity sums: false without samples, or when they are not
// integers (then the day has no figure).
bool read_sums(const json& samples, __int128& active, __int128& total) {
  if (samples.size() != 2 || !samples[0].is_number_integer() || !samples[1].is_number_integer())
    return false;
  active = samples[0].get<int64_t>();
  total = samples[1].get<int64_t>();
  return true;
}

// The day's [rate, seconds] pairs summed exactly; a rate that is no number
// cannot be billed.
util::Earnings money_value(const DayRow& row) {
  util::Earnings out;
  for (const json& pair : array_column(row.money)) {
    if (!pair.is_array() || pair.size() != 2) continue;
    const double rate = pair[0].is_number() ? pair[0].get<double>() : std::nan("");
    out.add(int_at(pair, 1), rate);
  }
  return out;
}

DayStats day_row(const DaySpan& span, const DayRow& row) {
  const json figures = array_column(row.figures);
  const int64_t work = int_at(figures, 0);
  const int64_t brk = int_at(figures, 1);
  const int64_t breaks = int_at(figures, 2);
  __int128 active = 0, total = 0;
  const std::optional<int64_t> activity = read_sums(array_column(row.samples), active, total)
                                              ? activity_share(active, total)
                                              : std::nullopt;
  DayStats out;
  out.day = util::date_text(span.start);
  out.work = work;
  out.brk = brk;
  out.breaks = breaks;
  out.activity = activity;
  out.score = tracker::day_score(work, brk, breaks, activity);
  out.earned_cents = money_value(row).cents();
  out.first = int_at(figures, 3);
  out.last = int_at(figures, 4);
  return out;
}

}  // namespace

std::optional<int64_t> activity_share(__int128 active, __int128 total) {
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  if (total < 1 || total > kMax || active > kMax || active < kMin) return std::nullopt;
  const __int128 p = active * 100 / total;
  return static_cast<int64_t>(p < 0 ? 0 : p > 100 ? 100 : p);
}

std::vector<DayStats> day_rows(const std::vector<DaySpan>& spans, int64_t now, ActivityTotal* activity) {
  json bounds = json::array();
  for (const DaySpan& d : spans) bounds.push_back({d.start, d.end});
  const std::vector<DayRow> rows =
      db::query_rows(kDaysStatement, {util::json_text(bounds), now}, [](const db::Row& row) {
        return DayRow{row.i64(0), row.text(1), row.text(2), row.text(3)};
      });
  // A failed statement leaves days without a row: they read as empty days.
  std::vector<const DayRow*> by_day(spans.size(), nullptr);
  for (const DayRow& row : rows) {
    if (row.i >= 0 && static_cast<size_t>(row.i) < spans.size()) by_day[static_cast<size_t>(row.i)] = &row;
  }
  if (activity != nullptr) {
    if (rows.size() != spans.size()) activity->complete = false;
    for (const DayRow& row : rows) {
      const json samples = array_column(row.samples);
      __int128 a = 0, t = 0;
      if (read_sums(samples, a, t)) {
        activity->active += a;
        activity->total += t;
      } else if (samples != json::array({nullptr, nullptr})) {
        activity->complete = false;
      }
    }
  }
  static const DayRow kEmpty;
  std::vector<DayStats> out;
  out.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) out.push_back(day_row(spans[i], by_day[i] ? *by_day[i] : kEmpty));
  return out;
}

DayStats day_stats(const std::string& day) {
  const int64_t now = util::now_secs();
  const auto [start, end] = util::day_bounds(day);
  return day_rows({DaySpan{start, end}}, now).front();
}

}  // namespace stats
