/*
 * Converts between "YYYY-MM-DD" texts and day numbers: parsing goes to util::date_days, formatting
 * works out the civil date arithmetically (day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy
 * 306, so 1970-01-01), and today parses the clock's local date text.
 */
#include "stats/dates.h"

#include <cstdio>

#include "util/clock.h"

namespace stats {

std::optional<DayNumber> date_parse(const std::string& text) {
  return util::date_days(text);
}

std::string date_format(DayNumber day) {
  // Howard Hinnant's civil_from_days.
  const int64_t z = day + 719468;
  // Shifting negative z before dividing makes the era a floor.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  // Years outside 0000 to 9999 give an empty text, which day_list treats as the end of its list.
  if (y < 0 || y > 9999) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m),
                static_cast<int>(d));
  return buf;
}

std::optional<DayNumber> date_today() {
  return date_parse(util::today_text());
}

}  // namespace stats
