// The statistics as the pages receive them: JSON objects whose members are
// sorted by name, money as a number of units with cents (null when it has
// no figure), missing figures as null.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "stats/stats.h"

namespace app {

// Whole cents as money units; null when there is no figure.
nlohmann::json money_json(std::optional<int64_t> cents);

// {activity, break, breaks, day, earned, first, last, score, work}
nlohmann::json day_json(const stats::DayStats& day);

// {best, days, hours, projects, total, worst}
nlohmann::json range_json(const stats::RangeStats& range);

// {apps, categories, sites}
nlohmann::json usage_json(const stats::Usage& usage);

}  // namespace app
