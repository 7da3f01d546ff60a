#include "db/heartbeat.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "db/query.h"
#include "db/statement.h"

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

// The first row's first column as text, or nothing; the result code in `rc`.
std::optional<std::string> first_text(sqlite3* db, const char* sql, int& rc) {
  Statement stmt(db, sql);
  if (!stmt.prepared()) {
    rc = sqlite3_errcode(db);
    return std::nullopt;
  }
  rc = stmt.step();
  if (rc != SQLITE_ROW) return std::nullopt;
  rc = SQLITE_DONE;
  const auto* text = sqlite3_column_text(stmt.get(), 0);
  if (text == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text));
}

int run(sqlite3* db, const std::string& sql, int64_t recovery) {
  Statement stmt(db, sql);
  if (!stmt.ok()) return sqlite3_errcode(db);
  // Statements without ?1 take no parameter: binding it fails harmlessly.
  sqlite3_bind_int64(stmt.get(), 1, recovery);
  return stmt.step();
}

int close_steps(sqlite3* db, int64_t now) {
  int rc = SQLITE_OK;
  const auto stored = first_text(db, "SELECT v FROM kv WHERE k = 'alive'", rc);
  if (rc != SQLITE_DONE) return rc;
  const auto usage = first_text(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'app_usage'", rc);
  if (rc != SQLITE_DONE) return rc;
  const int64_t recovery = heartbeat_end(stored, now);
  for (const auto& [sql, on_usage] : close_steps_sql()) {
    if (on_usage && !usage) continue;
    rc = run(db, sql, recovery);
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_DONE;
}

}  // namespace

int close_open_sessions(sqlite3* db, int64_t now) {
  if (sqlite3_exec(db, "SAVEPOINT close_open_sessions", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sqlite3_errcode(db);
  }
  const int rc = close_steps(db, now);
  if (rc != SQLITE_DONE) sqlite3_exec(db, "ROLLBACK TO close_open_sessions", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "RELEASE close_open_sessions", nullptr, nullptr, nullptr);
  return rc;
}

}  // namespace db
