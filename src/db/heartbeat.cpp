#include "db/heartbeat.h"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "db/query.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace db {

int64_t heartbeat_end(const std::optional<std::string>& stored, int64_t now) {
  if (!stored) return now;
  return std::min(parse_int64(*stored).value_or(now), now);
}

namespace {

struct Step {
  std::string sql;
  bool on_usage;  // skipped when the database has no app_usage table
};

// In this order: the usage rows need the sessions still open to find theirs.
const std::vector<Step>& close_steps_sql() {
  static const std::vector<Step> steps = [] {
    // ?1 is the recovery time. The end of the open session a usage row
    // belongs to; only rows from the oldest open session on are looked at.
    const std::string recovered_end =
        "(SELECT MAX(s.start, ?1) FROM sessions s WHERE s.end IS NULL AND s.start <= app_usage.start "
        "ORDER BY s.start DESC LIMIT 1)";
    const std::string since_open = "start >= (SELECT MIN(start) FROM sessions WHERE end IS NULL)";
    return std::vector<Step>{
        {"DELETE FROM app_usage WHERE " + since_open + " AND start >= " + recovered_end, true},
        {"UPDATE app_usage SET end = " + recovered_end + " WHERE " + since_open + " AND end > " + recovered_end, true},
        {"UPDATE sessions SET end = MAX(start, ?1) WHERE end IS NULL", false},
        {"UPDATE sessions SET end = start WHERE end - start < 0", false},
        {"UPDATE app_usage SET end = start WHERE end - start < 0", true},
    };
  }();
  return steps;
}

// The first row's first column as text (an integer read as its digits), or nothing.
util::Result<std::optional<std::string>> first_text(Transaction& tx, std::string_view sql) {
  auto rows = tx.rows(sql, {}, [](const Row& row) { return row.opt_text(0); });
  if (!rows) return util::Error{rows.error()};
  if (rows->empty()) return std::optional<std::string>();
  return std::move(rows->front());
}

util::Result<void> close_steps(Transaction& tx, int64_t now) {
  // CAST keeps what the column holds as text: a heartbeat stored as an integer still counts.
  auto stored = first_text(tx, "SELECT CAST(v AS TEXT) FROM kv WHERE k = 'alive'");
  if (!stored) return util::Error{stored.error()};
  auto usage = first_text(tx, "SELECT 'yes' FROM sqlite_schema WHERE type = 'table' AND name = 'app_usage'");
  if (!usage) return util::Error{usage.error()};
  const int64_t recovery = heartbeat_end(*stored, now);
  for (const auto& [sql, on_usage] : close_steps_sql()) {
    if (on_usage && !*usage) continue;
    // Only the statements that name the recovery time take it.
    const Params params = sql.find("?1") != std::string::npos ? Params{recovery} : Params{};
    if (auto r = tx.execute(sql, params); !r) return util::Error{r.error()};
  }
  return {};
}

}  // namespace

Written<void> close_open_sessions(sqlite3* db, int64_t now) {
  return transaction(db, [&](Transaction& tx) { return close_steps(tx, now); });
}

}  // namespace db
