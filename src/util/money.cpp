#include "util/money.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace util {
namespace {

// Rates beyond this are no rates a person bills at; their cents would not
// survive the sums below as exact doubles.
constexpr double kMaxRate = 1e13;
// Integers up to 2^53 are exact as doubles, as JSON numbers are read.
constexpr __int128 kMaxCents = __int128{1} << 53;

// n / d, halves away from zero (d > 0).
__int128 div_round(__int128 n, __int128 d) {
  const __int128 q = n / d;
  const __int128 r = n % d;
  if (2 * (r < 0 ? -r : r) >= d) return n < 0 ? q - 1 : q + 1;
  return q;
}

}  // namespace

std::optional<int64_t> rate_cents(double rate) {
  if (!std::isfinite(rate) || std::fabs(rate) >= kMaxRate) return std::nullopt;
  // The shortest text that reads back to the same double is the decimal the
  // user typed; rounding that, not the binary value, keeps 0.285 at 29 cents.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(rate), std::chars_format::fixed);
  if (r.ec != std::errc()) return std::nullopt;
  int64_t cents = 0;
  const char* p = buf;
  for (; p < r.ptr && *p != '.'; ++p) cents = cents * 10 + (*p - '0');
  int fraction = 0;
  if (p < r.ptr) ++p;  // the point
  for (; p < r.ptr && fraction < 2; ++p, ++fraction) cents = cents * 10 + (*p - '0');
  for (; fraction < 2; ++fraction) cents *= 10;
  if (p < r.ptr && *p >= '5') ++cents;  // the third decimal decides; 5 and more round away
  return rate < 0 ? -cents : cents;
}

void Earnings::add(int64_t secs, double rate) {
  const auto cents = rate_cents(rate);
  if (!cents) {
    // A rate of zero earns nothing, whatever else is wrong with the row.
    if (secs != 0) valid_ = false;
    return;
  }
  add_cents(secs, *cents);
}

void Earnings::add_cents(int64_t secs, int64_t cents_per_hour) {
  cent_seconds_ += static_cast<__int128>(secs) * cents_per_hour;
}

std::optional<int64_t> Earnings::cents() const {
  if (!valid_) return std::nullopt;
  const __int128 cents = div_round(cent_seconds_, 3600);
  if (cents > kMaxCents || cents < -kMaxCents) return std::nullopt;
  return static_cast<int64_t>(cents);
}

double Earnings::amount() const {
  if (!valid_) return std::nan("");
  return static_cast<double>(cent_seconds_) / 360000.0;
}

std::optional<int64_t> cents_for(int64_t secs, int64_t cents_per_hour) {
  Earnings e;
  e.add_cents(secs, cents_per_hour);
  return e.cents();
}

std::string cents_text(int64_t cents) {
  const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", cents < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100), static_cast<unsigned long long>(magnitude % 100));
  return buf;
}

}  // namespace util
