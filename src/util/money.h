// Money in whole cents from whole numbers: a rate per hour becomes integer
// cents, seconds stay integers, and a fraction of a cent is rounded half away
// from zero once, where a figure is shown or billed. Binary fractions would
// put exact half cents (25.875) a hair below the half and lose the cent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace util {

// An hourly rate as whole cents, halves away from zero, taken from the
// rate's shortest decimal text (0.285 is 29 cents, as typed). Nothing when
// the rate is not finite or too large to bill in cents.
std::optional<int64_t> rate_cents(double rate);

// Seconds at rates, summed exactly; the cents are rounded once at the end.
class Earnings {
 public:
  void add(int64_t secs, double rate);
  void add_cents(int64_t secs, int64_t cents_per_hour);
  // The sum in cents, halves away from zero; nothing when a rate was not
  // finite or the sum is beyond what a double holds exactly.
  std::optional<int64_t> cents() const;
  // The sum in money units, unrounded (cents x seconds / 360000).
  double amount() const;

 private:
  __int128 cent_seconds_ = 0;
  bool valid_ = true;
};

// secs x cents_per_hour / 3600 to the cent, halves away from zero.
std::optional<int64_t> cents_for(int64_t secs, int64_t cents_per_hour);

// "25.88", "-0.05", "0.00": cents with exactly two decimals, C locale.
std::string cents_text(int64_t cents);

}  // namespace util
