// Each figure equals what the single-day statements give (kind_seconds,
// the break count, activity_percent, earned_sum, first and last), but the
// sessions are read once for the whole list: a year of days would otherwise
// cost thousands of statements that each scan every earlier session.
#include "stats/day_rows.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "db/query.h"
#include "stats/stats.h"
#include "tracker/day_score.h"
#include "util/clock.h"

namespace stats {
namespace {

using nlohmann::json;

// SQLite's SUM over REAL values (Kahan-Babuska-Neumaier), step for step, so
// that a day's money comes out to the last bit as the earned_sum statement's.
struct SqlSum {
  double sum = 0.0;
  double err = 0.0;
  bool any = false;

  void add(double r) {
    any = true;
    const double s = sum;
    const double t = s + r;
    if (std::fabs(s) > std::fabs(r)) {
      err += (s - t) + r;
    } else {
      err += (r - t) + s;
    }
    sum = t;
  }
  // NULL without rows; a sum that overflowed reads back as NULL too, which
  // earned_sum takes as 0.
  double value() const {
    if (!any) return 0.0;
    const double r = std::isfinite(err) ? sum + err : sum;
    return std::isfinite(r) ? r : 0.0;
  }
};

struct Day {
  int64_t work = 0;
  int64_t brk = 0;
  int64_t breaks = 0;
  std::optional<int64_t> first;
  std::optional<int64_t> last;
  SqlSum earned;
};

struct Session {
  bool work = false;
  bool is_break = false;
  int64_t start = 0;
  int64_t end = 0;  // a running session ends at now
  std::optional<double> rate;  // only with an existing project
};

std::vector<Session> sessions_touching(int64_t lo, int64_t hi, int64_t now) {
  // Sessions that overlap [lo, hi), and those that start inside it without
  // overlapping it (zero length at lo): they still count for first and last.
  // Ordered as the single-day money statement meets them (by start index).
  const json rows = db::query_json(
      "SELECT s.kind, s.start, COALESCE(s.end, ?3) e, CASE WHEN p.id IS NULL THEN NULL ELSE p.rate * 1.0 END rate\n"
      "FROM sessions s LEFT JOIN projects p ON p.id = s.project_id\n"
      "WHERE s.start < ?2 AND (COALESCE(s.end, ?3) > ?1 OR s.start >= ?1) ORDER BY s.start, s.id",
      {lo, hi, now});
  std::vector<Session> out;
  out.reserve(rows.size());
  for (const json& row : rows) {
    const json& start = row["start"];
    const json& end = row["e"];
    if (!start.is_number_integer() || !end.is_number_integer()) continue;
    Session s;
    const json& kind = row["kind"];
    s.work = kind == "work";
    s.is_break = kind == "break";
    s.start = start.get<int64_t>();
    s.end = end.get<int64_t>();
    if (row["rate"].is_number()) s.rate = row["rate"].get<double>();
    out.push_back(s);
  }
  return out;
}

void count_session(const Session& s, const DaySpan& span, Day& day) {
  if (s.start >= span.start && s.start < span.end) {
    day.first = std::min(day.first.value_or(s.start), s.start);
    day.last = std::max(day.last.value_or(s.end), s.end);
    if (s.is_break) ++day.breaks;
  }
  // The overlap statements' filter: the session starts before the day ends
  // and ends after it begins.
  if (!(s.start < span.end && s.end > span.start)) return;
  const int64_t overlap = std::max<int64_t>(0, std::min(s.end, span.end) - std::max(s.start, span.start));
  if (s.work) day.work += overlap;
  if (s.is_break) day.brk += overlap;
  if (s.work && s.rate) day.earned.add(static_cast<double>(overlap) * *s.rate / 3600.0);
}

json day_json(const DaySpan& span, const Day& d) {
  const std::optional<int64_t> activity = db::activity_percent(span.start, span.end);
  json row = json::object();
  row["day"] = util::date_text(span.start);
  row["work"] = d.work;
  row["break"] = d.brk;
  row["breaks"] = d.breaks;
  row["activity"] = activity ? json(*activity) : json(nullptr);
  row["score"] = tracker::day_score(d.work, d.brk, d.breaks, activity);
  row["earned"] = money(d.earned.value());
  row["first"] = d.first.value_or(0);
  row["last"] = d.last.value_or(0);
  return row;
}

}  // namespace

std::vector<json> day_rows(const std::vector<DaySpan>& spans, int64_t now) {
  std::vector<json> out;
  if (spans.empty()) return out;
  std::vector<Day> days(spans.size());
  for (const Session& s : sessions_touching(spans.front().start, spans.back().end, now)) {
    // The first day whose end lies after the earlier of start and end; from
    // there on only days that begin no later than the later of the two.
    const int64_t low = std::min(s.start, s.end);
    const int64_t high = std::max(s.start, s.end);
    auto it = std::upper_bound(spans.begin(), spans.end(), low,
                               [](int64_t t, const DaySpan& d) { return t < d.end; });
    for (; it != spans.end() && it->start <= high; ++it) {
      count_session(s, *it, days[static_cast<size_t>(it - spans.begin())]);
    }
  }
  out.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) out.push_back(day_json(spans[i], days[i]));
  return out;
}

json day_stats(const std::string& day) {
  const int64_t now = util::now_secs();
  const auto [start, end] = util::day_bounds(day);
  return day_rows({DaySpan{start, end}}, now).front();
}

}  // namespace stats
