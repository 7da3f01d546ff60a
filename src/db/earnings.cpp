#include "db/earnings.h"

#include <string>
#include <vector>

#include "db/query.h"

namespace db {

util::Earnings earnings(int64_t from, int64_t to, int64_t now) {
  // One row per distinct rate: the seconds sum exactly in SQL, the cents are
  // multiplied in C++ where nothing overflows. The rows are read through the
  // index on end, so that the live status's cost does not grow with the
  // history; an open session before `from` overlaps nothing and adds 0.
  struct RateTime {
    double rate;
    int64_t secs;
  };
  const std::vector<RateTime> rows = query_rows(
      "SELECT " + std::string(kRateColumn) +
          " r, SUM(MAX(0, MIN(COALESCE(s.end, ?3), ?2) - MAX(s.start, ?1))) t\n"
          "FROM sessions s JOIN projects p ON p.id = s.project_id\n"
          "WHERE s.kind = 'work' AND +s.start < ?2 AND (s.end > ?1 OR s.end IS NULL) GROUP BY p.rate",
      {from, to, now}, [](const Row& row) { return RateTime{row.number(0), row.i64(1)}; });
  util::Earnings out;
  for (const RateTime& row : rows) out.add(row.secs, row.rate);
  return out;
}

}  // namespace db
