// Day and range statistics, application and site usage, and streaks: the
// figures behind the dashboard, reports, apps and focus pages. Every result is
// a JSON value whose objects keep their members sorted by name.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "util/money.h"

namespace stats {

// The summary of one local day: {activity, break, breaks, day, earned, first,
// last, score, work}. A text that is not a valid date stands for today.
nlohmann::json day_stats(const std::string& day);

// Money earned by work sessions with a project inside [from, to), unrounded;
// a running session counts up to now.
double earned_sum(int64_t from, int64_t to, int64_t now);

// The same money summed exactly: each project's seconds at its rate in whole
// cents, rounded to the cent once by the caller.
util::Earnings earnings(int64_t from, int64_t to, int64_t now);

// Every date from the earlier to the later of the two, both included, at most
// 400. A text that is not a valid date stands for today.
std::vector<std::string> day_list(const std::string& from, const std::string& to);

// {days, total, best, worst, hours, projects} of a range of days.
nlohmann::json range_stats(const std::string& from, const std::string& to);

// Worked seconds of [from, to) per local hour of the day, 0 = 00:00-00:59.
std::array<int64_t, 24> hour_buckets(int64_t from, int64_t to, int64_t now);

// A money amount rounded to cents, halves away from zero; null when not finite.
nlohmann::json money(double amount);
// Exact earnings as a JSON amount of whole cents; null when there is no figure.
nlohmann::json money(const util::Earnings& earned);

// {apps, sites, categories}: the application and site usage of a range of days.
nlohmann::json usage_range(const std::string& from, const std::string& to);

// Stable sort by the "secs" member, largest first; a missing or non-integer
// "secs" counts as 0.
void rows_by_secs(std::vector<nlohmann::json>& rows);

// The current and the best run of consecutive goal days.
struct Streaks {
  int64_t current = 0;
  int64_t best = 0;
};
Streaks streaks();

// An integer member of a row, 0 when missing or not an integer.
int64_t int_member(const nlohmann::json& row, const char* key);
// A text member of a row, empty when missing or not a text.
std::string text_member(const nlohmann::json& row, const char* key);

}  // namespace stats
