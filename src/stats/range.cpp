// Range statistics: the day list with its summaries, the range totals, the
// best and worst days, worked seconds per hour of the day and per project.
#include <time.h>

#include <algorithm>
#include <optional>

#include "db/earnings.h"
#include "db/query.h"
#include "stats/dates.h"
#include "stats/day_rows.h"
#include "stats/stats.h"
#include "util/clock.h"

namespace stats {
namespace {

using nlohmann::json;

constexpr size_t kMaxDays = 400;

// Sums the days into the range's total and picks the best and worst days.
void sum_days(RangeStats& range) {
  const DayStats* best = nullptr;
  const DayStats* worst = nullptr;
  RangeTotal& total = range.total;
  for (const DayStats& d : range.days) {
    total.work += d.work;
    total.brk += d.brk;
    total.breaks += d.breaks;
    if (d.work < 1) continue;
    ++total.days_worked;
    // Equal maxima: the later date wins; equal minima: the earlier one stays.
    if (best == nullptr || d.work >= best->work) best = &d;
    if (worst == nullptr || d.work < worst->work) worst = &d;
  }
  total.avg = total.days_worked > 0 ? total.work / total.days_worked : 0;
  if (best != nullptr) range.best = best->day;
  if (worst != nullptr) range.worst = worst->day;
}

std::vector<ProjectTime> project_rows(int64_t r0, int64_t r1, int64_t now) {
  std::vector<ProjectTime> out = db::query_rows(
      "SELECT p.id, COALESCE(p.name, '') name, COALESCE(p.client, '') client, "
      "COALESCE(p.color, '#94a3b8') color, " +
          std::string(db::kRateColumn) +
          " rate,\n"
          "SUM(MAX(0, MIN(COALESCE(s.end, ?3), ?2) - MAX(s.start, ?1))) secs\n"
          "FROM sessions s LEFT JOIN projects p ON p.id = s.project_id\n"
          "WHERE s.kind = 'work' AND s.start < ?2 AND COALESCE(s.end, ?3) > ?1\n"
          "GROUP BY s.project_id ORDER BY secs DESC",
      {r0, r1, now}, [](const db::Row& row) {
        ProjectTime p;
        p.id = row.opt_i64(0);
        p.name = row.text(1);
        p.client = row.text(2);
        p.color = row.text(3);
        p.rate = row.number(4);
        p.secs = row.i64(5);
        return p;
      });
  for (ProjectTime& p : out) {
    // secs x rate / 3600 to the cent, in whole cents: the same rule as the
    // day and range amounts, so a project row and its days agree.
    p.earned_cents = util::cents_for(p.secs, p.rate);
  }
  return out;
}

}  // namespace

std::vector<std::string> day_list(const std::string& from, const std::string& to) {
  std::optional<DayNumber> a = date_parse(from);
  std::optional<DayNumber> b = date_parse(to);
  if (!a || !b) {
    const std::optional<DayNumber> today = date_today();
    if (!a) a = today;
    if (!b) b = today;
  }
  std::vector<std::string> out;
  if (!a || !b) return out;
  const DayNumber first = std::min(*a, *b);
  const DayNumber last = std::max(*a, *b);
  for (DayNumber d = first; d <= last && out.size() < kMaxDays; ++d) {
    std::string text = date_format(d);
    if (text.empty()) break;  // past the years a date text can name
    out.push_back(std::move(text));
  }
  return out;
}

std::array<int64_t, 24> hour_buckets(int64_t from, int64_t to, int64_t now) {
  std::array<int64_t, 24> hours{};
  // The spans come back as one array of [a, b] pairs: a year holds thousands
  // of them, and an object per row would cost more than the splitting.
  const std::vector<std::optional<std::string>> rows = db::query_rows(
      "SELECT json_group_array(json_array(a, b)) spans FROM ("
      "SELECT MAX(start, ?1) a, MIN(COALESCE(end, ?3), ?2) b "
      "FROM sessions WHERE kind = 'work' AND start < ?2 AND COALESCE(end, ?3) > ?1)",
      {from, to, now}, [](const db::Row& row) { return row.opt_text(0); });
  if (rows.empty() || !rows[0]) return hours;
  const json spans = json::parse(*rows[0], nullptr, false);
  if (!spans.is_array()) return hours;
  for (const json& span : spans) {
    int64_t t = span[0].is_number_integer() ? span[0].get<int64_t>() : 0;
    const int64_t b = span[1].is_number_integer() ? span[1].get<int64_t>() : 0;
    while (t < b) {
      const time_t tt = static_cast<time_t>(t);
      tm local{};
      if (localtime_r(&tt, &local) == nullptr) break;
      // The wall-clock time of day, not the seconds elapsed since midnight:
      // on a 25-hour day the elapsed count reaches 24 hours before midnight.
      const int64_t s = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
      const int64_t hour = std::clamp<int64_t>(s / 3600, 0, 23);
      const int64_t next = t - (s % 60) - ((s / 60) % 60) * 60 + 3600;
      const int64_t piece_end = std::min(next, b);
      hours[static_cast<size_t>(hour)] += piece_end - t;
      t = piece_end;
    }
  }
  return hours;
}

RangeStats range_stats(const std::string& from, const std::string& to) {
  std::vector<DaySpan> spans;
  for (const std::string& text : day_list(from, to)) {
    const auto [start, end] = util::day_bounds(text);
    spans.push_back({start, end});
  }
  ActivityTotal samples;
  RangeStats result;
  result.days = day_rows(spans, util::now_secs(), &samples);
  sum_days(result);

  const int64_t r0 = util::day_bounds(from).first;
  const int64_t r1 = util::day_bounds(to).second;
  // When the listed days are exactly the range, their samples are the
  // range's: summing them spares a second pass over the slots.
  const bool same_days =
      !spans.empty() && spans.front().start == r0 && spans.back().end == r1 && samples.complete;
  result.total.activity = same_days ? activity_share(samples.active, samples.total) : db::activity_percent(r0, r1);
  result.total.earned_cents = db::earnings(r0, r1, util::now_secs()).cents();
  result.hours = hour_buckets(r0, r1, util::now_secs());
  result.projects = project_rows(r0, r1, util::now_secs());
  return result;
}

}  // namespace stats
