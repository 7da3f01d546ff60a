// Calendar dates as day numbers, for walking day lists and streaks without
// touching the time zone: the dates are local already.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace stats {

// Days since 1970-01-01 of a proleptic Gregorian date.
using DayNumber = int64_t;

// "YYYY-MM-DD" with a four-digit year and a one- or two-digit month and day:
// the texts that util::day_bounds takes as dates, so both agree on what is today.
std::optional<DayNumber> date_parse(const std::string& text);

// "%Y-%m-%d"; empty outside the years 0000 to 9999.
std::string date_format(DayNumber day);

// Today's local date.
std::optional<DayNumber> date_today();

}  // namespace stats
