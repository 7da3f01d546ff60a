#include "util/money.h"

#include <charconv>
#include <cstdio>

namespace util {
namespace {

// A rate is held in 10^-20 of a money unit: every rate in bounds ends there.
constexpr int kPlaces = 20;
// Integers up to 2^53 are exact as doubles, as JSON numbers are read.
constexpr __int128 kMaxCents = __int128{1} << 53;

constexpr __int128 pow10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// n / d, halves away from zero (d > 0).
__int128 div_round(__int128 n, __int128 d) {
  const __int128 q = n / d;
  const __int128 r = n % d;
  if (2 * (r < 0 ? -r : r) >= d) return n < 0 ? q - 1 : q + 1;
  return q;
}

// The rate's exact decimal in 10^-20 units; nothing when it is out of bounds.
std::optional<__int128> rate_units(double rate) {
  if (!rate_in_bounds(rate)) return std::nullopt;
  if (rate == 0) return 0;  // also -0.0, whose text has a sign
  // The shortest text that reads back to the same double is the decimal the
  // user typed: 0.285, where the binary value is 0.28499999...
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::nullopt;
  __int128 units = 0;
  int places = -1;  // none until the point
  for (const char* p = buf; p < r.ptr; ++p) {
    if (*p == '.') {
      places = 0;
      continue;
    }
    if (*p < '0' || *p > '9') return std::nullopt;
    units = units * 10 + (*p - '0');
    if (places >= 0 && ++places > kPlaces) return std::nullopt;
  }
  return units * pow10(kPlaces - (places < 0 ? 0 : places));
}

}  // namespace

bool rate_in_bounds(double rate) {
  return rate == 0 || (rate >= kMinRate && rate <= kMaxRate);
}

void Earnings::add(int64_t secs, double rate) {
  const auto units = rate_units(rate);
  if (!units) {
    if (secs != 0) valid_ = false;
    return;
  }
  __int128 product = 0;
  if (__builtin_mul_overflow(static_cast<__int128>(secs), *units, &product) ||
      __builtin_add_overflow(units_, product, &units_)) {
    valid_ = false;
  }
}

std::optional<int64_t> Earnings::cents() const {
  if (!valid_) return std::nullopt;
  // units / 3600 seconds / 10^20 units, times 100 cents.
  const __int128 cents = div_round(units_, 36 * pow10(kPlaces));
  if (cents > kMaxCents || cents < -kMaxCents) return std::nullopt;
  return static_cast<int64_t>(cents);
}

std::optional<int64_t> cents_for(int64_t secs, double rate) {
  Earnings e;
  e.add(secs, rate);
  return e.cents();
}

std::optional<std::string> rate_text(double rate) {
  const auto units = rate_units(rate);
  if (!units) return std::nullopt;
  return cents_text(static_cast<int64_t>(div_round(*units, pow10(kPlaces - 2))));
}

std::string cents_text(int64_t cents) {
  const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", cents < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100), static_cast<unsigned long long>(magnitude % 100));
  return buf;
}

}  // namespace util
