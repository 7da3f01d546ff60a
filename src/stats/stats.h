// Day and range statistics, application and site usage, and streaks: the
// figures behind the dashboard, reports, apps and focus pages, as plain
// structs; the commands turn them into the pages' JSON.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/money.h"

namespace stats {

// The summary of one local day.
struct DayStats {
  std::string day;  // "%Y-%m-%d"
  int64_t work = 0;
  int64_t brk = 0;  // seconds of break
  int64_t breaks = 0;
  std::optional<int64_t> activity;  // percent; nothing without samples
  int64_t score = 0;
  std::optional<int64_t> earned_cents;  // nothing when the money has no figure
  int64_t first = 0;  // start of the day's first session, 0 without one
  int64_t last = 0;   // end of its last session
};

// A text that is not a valid date stands for today.
DayStats day_stats(const std::string& day);

// Every date from the earlier to the later of the two, both included, at most
// 400. A text that is not a valid date stands for today.
std::vector<std::string> day_list(const std::string& from, const std::string& to);

// The sums over the days of a range.
struct RangeTotal {
  int64_t work = 0;
  int64_t brk = 0;
  int64_t breaks = 0;
  int64_t days_worked = 0;
  int64_t avg = 0;  // work per day worked
  std::optional<int64_t> activity;
  std::optional<int64_t> earned_cents;
};

// Worked seconds of one project in a range; the sessions without a project
// (or whose project is gone) make one row without an id.
struct ProjectTime {
  std::optional<int64_t> id;
  std::string name;
  std::string client;
  std::string color;
  double rate = 0;
  int64_t secs = 0;
  std::optional<int64_t> earned_cents;
};

struct RangeStats {
  std::vector<DayStats> days;
  RangeTotal total;
  std::optional<std::string> best;   // the day worked most; the later of equals
  std::optional<std::string> worst;  // the day worked least; the earlier of equals
  std::array<int64_t, 24> hours{};   // worked seconds per local hour of the day
  std::vector<ProjectTime> projects;  // most worked first
};

RangeStats range_stats(const std::string& from, const std::string& to);

// Worked seconds of [from, to) per local hour of the day, 0 = 00:00-00:59.
std::array<int64_t, 24> hour_buckets(int64_t from, int64_t to, int64_t now);

// Seconds of one application, its name as first seen (nothing when the
// stored name is not a text).
struct AppTime {
  std::optional<std::string> name;
  std::string exe;
  int64_t secs = 0;
  std::string category;
};

// Seconds of one web site in one application.
struct SiteTime {
  std::string name;
  int64_t secs = 0;
  std::string category;
  std::optional<std::string> app;
};

// The application and site usage of a range of days: the 60 largest of
// each, and the seconds per category.
struct Usage {
  std::vector<AppTime> apps;
  std::vector<SiteTime> sites;
  std::map<std::string, int64_t> categories;
};
Usage usage_range(const std::string& from, const std::string& to);

// Stable sort by seconds, largest first.
template <typename Row>
void rows_by_secs(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.secs > b.secs; });
}

// The current and the best run of consecutive goal days.
struct Streaks {
  int64_t current = 0;
  int64_t best = 0;
};
Streaks streaks();

}  // namespace stats
