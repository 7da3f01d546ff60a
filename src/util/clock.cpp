#include "util/clock.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/system.h"

namespace util {
namespace {

struct Date {
  int year;
  int month;
  int day;
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// YYYY-MM-DD with a four-digit year and one- or two-digit month and day.
std::optional<Date> parse_date(const std::string& s) {
  auto digits = [&](size_t& i, size_t min, size_t max, int& out) {
    size_t n = 0;
    out = 0;
    while (i < s.size() && n < max && s[i] >= '0' && s[i] <= '9') {
      out = out * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    return n >= min;
  };
  Date d{};
  size_t i = 0;
  if (!digits(i, 4, 4, d.year) || i >= s.size() || s[i++] != '-') return std::nullopt;
  if (!digits(i, 1, 2, d.month) || i >= s.size() || s[i++] != '-') return std::nullopt;
  if (!digits(i, 1, 2, d.day) || i != s.size()) return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) return std::nullopt;
  return d;
}

Date next_date(Date d) {
  if (++d.day > days_in_month(d.year, d.month)) {
    d.day = 1;
    if (++d.month > 12) {
      d.month = 1;
      ++d.year;
    }
  }
  return d;
}

// The local wall-clock time of t, expressed as if it were UTC seconds.
std::optional<int64_t> wall_seconds(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  tm local{};
  if (localtime_r(&tt, &local) == nullptr) return std::nullopt;
  return static_cast<int64_t>(t) + local.tm_gmtoff;
}

int64_t utc_midnight(Date d) {
  tm t{};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  return static_cast<int64_t>(timegm(&t));
}

// The first moment whose local wall-clock time is at or after midnight of d.
// That is midnight itself (the first of two when it repeats), or the end of a
// forward jump that skips it.
int64_t local_midnight(Date d) {
  const int64_t wall = utc_midnight(d);
  // Local offsets lie within +-26 hours, so the answer lies in this window.
  int64_t lo = wall - 26 * 3600;
  int64_t hi = wall + 26 * 3600;
  auto reached = [&](int64_t t) {
    const auto w = wall_seconds(t);
    return w && *w >= wall;
  };
  if (!reached(hi)) return 0;
  // Quick path: the offset at a nearby moment usually gives midnight exactly.
  for (int64_t probe : {wall - 12 * 3600, wall + 12 * 3600, wall}) {
    const auto w = wall_seconds(probe);
    if (!w) continue;
    const int64_t candidate = wall - (*w - probe);
    const auto cw = wall_seconds(candidate);
    if (cw && *cw == wall && !reached(candidate - 1)) return candidate;
  }
  // Midnight lies in a forward jump: wall time only grows around it, so a
  // binary search finds the first moment after the jump.
  while (lo + 1 < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (reached(mid)) hi = mid; else lo = mid;
  }
  return hi;
}

}  // namespace

double now() { return platform::system().now(); }

int64_t whole_seconds(double t) {
  if (std::isnan(t)) return 0;
  if (t >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (t <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

int64_t now_secs() { return whole_seconds(now()); }

std::string date_text(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  tm local{};
  if (localtime_r(&tt, &local) == nullptr) return {};
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < -262143 || year > 262142) return {};
  char buf[32];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", year, local.tm_mon + 1, local.tm_mday);
  } else {
    std::snprintf(buf, sizeof buf, "%+05lld-%02d-%02d", year, local.tm_mon + 1, local.tm_mday);
  }
  return buf;
}

std::string today_text() { return date_text(now_secs()); }

std::pair<int64_t, int64_t> day_bounds(const std::string& day) {
  std::optional<Date> d = parse_date(day);
  if (!d) d = parse_date(today_text());
  if (!d) return {0, 0};
  return {local_midnight(*d), local_midnight(next_date(*d))};
}

std::optional<int64_t> date_days(const std::string& day) {
  const std::optional<Date> d = parse_date(day);
  if (!d) return std::nullopt;
  return utc_midnight(*d) / 86400;
}

std::string duration_text(int64_t s) {
  if (s <= 0) return "0s";
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lldh %02lldm", static_cast<long long>(s / 3600),
                static_cast<long long>(s % 3600 / 60));
  return buf;
}

}  // namespace util
