// The current time, local calendar days and short duration texts. Days are
// local days of the process time zone, written "%Y-%m-%d".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace util {

// Current Unix time with a fraction (from the platform layer, so tests can script it).
double now();

// util::now truncated to whole seconds: the form every stored time takes.
int64_t now_secs();

// A Unix time truncated toward zero; out-of-range values saturate, NaN gives 0.
int64_t whole_seconds(double t);

std::string today_text();

// Local date of a moment; empty when the moment cannot be represented.
std::string date_text(int64_t t);

// Local midnight at the start of the day and of the next day. A text that is
// not a valid date stands for today. A midnight that falls into a forward
// daylight-saving jump is the first moment after the jump.
std::pair<int64_t, int64_t> day_bounds(const std::string& day);

// Days since 1970-01-01 of a date text that day_bounds takes as a date
// ("YYYY-MM-DD", month and day of one or two digits); nothing otherwise.
std::optional<int64_t> date_days(const std::string& day);

// "0s", "59s", "1m", "1h 01m".
std::string duration_text(int64_t seconds);

}  // namespace util
