// Money exactly, from whole numbers: an hourly rate is taken as the exact
// decimal it was stored as (never rounded to cents first), seconds stay
// integers, and secs x rate / 3600 is rounded half away from zero to whole
// cents once, where a figure is shown or billed. Binary fractions would put
// exact half cents (25.875) a hair below the half and lose the cent.
//
// The bounds of a rate: 0, or from kMinRate to kMaxRate an hour. Inside them
// a rate's shortest decimal text (17 significant digits at most) ends at the
// 20th decimal place or before, so it is a whole number of 10^-20 units no
// larger than 10^29. Seconds times that number, summed, stay exact in 128
// bits (up to 1.7 x 10^38) for 1.7 x 10^9 seconds of work at the largest
// rate (54 years; a year has 3.2 x 10^7 seconds). A sum beyond that, or
// beyond 2^53 cents (what a double holds exactly: ten years of work at the
// largest rate), has no figure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace util {

// A hundredth of a cent an hour; no hourly rate is smaller but zero.
inline constexpr double kMinRate = 0.0001;
// No hourly rate is larger: a billion, far above what an hour bills in any
// currency (1,500,000 rupiah or dong an hour is an ordinary rate).
inline constexpr double kMaxRate = 1000000000.0;

// 0, or a rate from kMinRate to kMaxRate. Anything else (negative, not
// finite, too large or too small) is refused where a rate is stored; found
// stored, it cannot be billed, and the money of its time has no figure.
bool rate_in_bounds(double rate);

// Seconds at rates, summed exactly; the cents are rounded once at the end.
class Earnings {
 public:
  // Time at a rate out of bounds (NaN for a stored rate that is no number)
  // leaves the sum without a figure: a total that quietly left that time
  // out would read as the whole. No time at such a rate changes nothing.
  void add(int64_t secs, double rate);
  // The sum in cents, halves away from zero; nothing when time was added at
  // a rate out of bounds, or the sum is beyond the bound above or what a
  // double holds exactly.
  std::optional<int64_t> cents() const;

 private:
  __int128 units_ = 0;  // seconds x rate in 10^-20 of a money unit an hour
  bool valid_ = true;
};

// One line's money: secs x rate / 3600 to the cent, halves away from zero.
std::optional<int64_t> cents_for(int64_t secs, double rate);

// A rate with two decimals, halves away from zero from its exact decimal
// (0.285 shows "0.29"); nothing for a rate out of bounds.
std::optional<std::string> rate_text(double rate);

// "25.88", "-0.05", "0.00": cents with exactly two decimals, C locale.
std::string cents_text(int64_t cents);

}  // namespace util
