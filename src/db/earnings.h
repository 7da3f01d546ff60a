// The money of tracked time as the database holds it: one reading of a
// project's stored rate, and the sum of a span's work at those rates, for
// the live status and the statistics alike.
#pragma once

#include <cstdint>

#include "util/money.h"

namespace db {

// A project's rate as the figures read it, for `p.rate` of a statement: 0 for
// none (NULL), the rate when it is a finite number, and -1 when it is no
// number (text, or an infinity written by another program): a rate out of
// bounds, which nothing can bill, never 0.
inline constexpr const char* kRateColumn =
    "CASE WHEN p.rate IS NULL THEN 0 WHEN typeof(p.rate) IN ('integer', 'real') AND abs(p.rate) < "
    "9e999 "
    "THEN p.rate ELSE -1 END";

// Money earned by work sessions with a project inside [from, to), a running
// session counted up to now, summed exactly: each project's seconds at its
// rate as stored, rounded to the cent once by the caller. Time at a rate that
// cannot be billed leaves the sum without a figure.
util::Earnings earnings(int64_t from, int64_t to, int64_t now);

}  // namespace db
