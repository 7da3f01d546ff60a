#include "db/heartbeat.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "db/query.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "db/writes.h"
#include "util/lock_order.h"

namespace db {

int64_t heartbeat_end(const std::optional<std::string>& stored, int64_t now) {
  if (!stored) return now;
  return std::min(parse_int64(*stored).value_or(now), now);
}

namespace {

// The sessions a close ends and where: `keys` names them as "id:start" in a
// JSON array (the id alone could name a session of a database restored
// since), or is empty for every open session.
struct Ending {
  int64_t end = 0;
  std::string keys;
  std::filesystem::path file;  // the database they were read from, for an ending kept for later
  bool operator==(const Ending&) const = default;
};

// The one key of a session, the same text where it is read and where it is matched.
constexpr std::string_view kSessionKey = "id || ':' || start";

struct Step {
  std::string sql;
  bool on_usage;  // skipped when the database has no app_usage table
  int takes;      // how many of the parameters, in order
};

// In this order: the usage rows need the sessions still open to find theirs.
// ?1 is the end, ?2 the keys (NULL for all).
const std::vector<Step>& close_steps_sql() {
  static const std::vector<Step> steps = [] {
    const std::string key = std::string(kSessionKey);
    const std::string chosen = "(?2 IS NULL OR " + key + " IN (SELECT value FROM json_each(?2)))";
    // Each session owns the usage rows begun from its start up to the next
    // session's start: one range of the start index per open session, so the
    // work grows with the rows, not with sessions times rows. Closed sessions
    // count too: the rows of a later run's session, closed while an ending
    // waited to be written, are that session's, not the crashed one's.
    // Materialised, so that the update looks each owned row up by its id
    // rather than scanning the table once per session.
    const std::string owned =
        "WITH spans AS (SELECT id, start, end, " + key +
        " AS key, LEAD(start, 1, 9223372036854775807) OVER (ORDER BY start, id) AS next FROM "
        "sessions), "
        "owned AS MATERIALIZED (SELECT u.id AS id, u.start AS start, MAX(o.start, ?1) AS stop "
        "FROM spans o CROSS JOIN app_usage u ON u.start >= o.start AND u.start < o.next "
        "WHERE o.end IS NULL AND (?2 IS NULL OR o.key IN (SELECT value FROM json_each(?2)))) ";
    return std::vector<Step>{
        {owned + "DELETE FROM app_usage WHERE id IN (SELECT id FROM owned WHERE start >= stop)",
         true, 2},
        {owned + "UPDATE app_usage SET end = owned.stop FROM owned "
                 "WHERE app_usage.id = owned.id AND app_usage.end > owned.stop",
         true, 2},
        {"UPDATE sessions SET end = MAX(start, ?1) WHERE end IS NULL AND " + chosen, false, 2},
        {"UPDATE sessions SET end = start WHERE end - start < 0", false, 0},
        {"UPDATE app_usage SET end = start WHERE end - start < 0", true, 0},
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

constexpr std::string_view kAliveSql = "SELECT CAST(v AS TEXT) FROM kv WHERE k = 'alive'";
constexpr std::string_view kUsageTableSql =
    "SELECT 'yes' FROM sqlite_schema WHERE type = 'table' AND name = 'app_usage'";

util::Result<void> close_steps(Transaction& tx, const Ending& ending) {
  auto usage = first_text(tx, kUsageTableSql);
  if (!usage) return util::Error{usage.error()};
  const Param keys = ending.keys.empty() ? Param(std::nullopt) : Param(ending.keys);
  const Params all{ending.end, keys};
  for (const auto& [sql, on_usage, takes] : close_steps_sql()) {
    if (on_usage && !*usage) continue;
    const Params params(all.begin(), all.begin() + takes);
    if (auto r = tx.execute(sql, params); !r) return util::Error{r.error()};
  }
  return {};
}

// The ending start-up could not write, until a heartbeat writes it.
util::RankedMutex<util::LockRank::recovery> pending_mutex;
std::optional<Ending> pending;

// The first column of the first row of a read on the shared connection, as
// text; nothing when there is no row or it is NULL.
util::Result<std::optional<std::string>> read_text(const SharedConnection::Guard& guard,
                                                   std::string_view sql) {
  Statement stmt(guard.get(), sql);
  if (!stmt.ok()) return util::Error{sqlite3_errmsg(guard.get())};
  const int rc = stmt.step();
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return util::Error{sqlite3_errmsg(guard.get())};
  if (sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL) return std::optional<std::string>();
  return std::optional<std::string>(stmt.text(0));
}

}  // namespace

Written<void> close_open_sessions(sqlite3* db, int64_t now) {
  return transaction(db, [&](Transaction& tx) -> util::Result<void> {
    // CAST keeps what the column holds as text: a heartbeat stored as an integer still counts.
    auto stored = first_text(tx, kAliveSql);
    if (!stored) return util::Error{stored.error()};
    Ending ending;
    ending.end = heartbeat_end(*stored, now);
    return close_steps(tx, ending);
  });
}

Written<void> recover_at_start(int64_t now) {
  auto guard = CONNECTION.lock();
  // Reads first: they wait for no other program's write lock.
  auto stored = read_text(guard, kAliveSql);
  if (!stored) return util::Error{stored.error()};
  auto keys = read_text(guard, "SELECT json_group_array(" + std::string(kSessionKey) +
                                   ") FROM sessions WHERE end IS NULL HAVING COUNT(*) > 0");
  if (!keys) return util::Error{keys.error()};
  auto usage = read_text(guard, kUsageTableSql);
  if (!usage) return util::Error{usage.error()};
  auto reversed = read_text(
      guard, *usage ? "SELECT 1 WHERE EXISTS (SELECT 1 FROM sessions WHERE end - start < 0) "
                      "OR EXISTS (SELECT 1 FROM app_usage WHERE end - start < 0)"
                    : "SELECT 1 FROM sessions WHERE end - start < 0 LIMIT 1");
  if (!reversed) return util::Error{reversed.error()};
  if (!*keys && !*reversed) {
    std::lock_guard lock(pending_mutex);
    pending.reset();  // nothing is left open that an ending kept from before could end
    return {};
  }

  const Ending ending{heartbeat_end(*stored, now), keys->value_or("[]"), file_path()};
  auto closed = transaction(guard.get(), [&](Transaction& tx) { return close_steps(tx, ending); });
  std::lock_guard lock(pending_mutex);
  if (closed)
    pending.reset();
  else
    pending = ending;
  return closed;
}

Written<void> heartbeat_store(int64_t now) {
  std::optional<Ending> owed;
  auto stored = transaction([&](Transaction& tx) -> util::Result<void> {
    {
      std::lock_guard lock(pending_mutex);
      owed = pending;
    }
    // Sessions of another database (a data folder changed since) are not this one's.
    if (owed && owed->file == file_path()) {
      if (auto closed = close_steps(tx, *owed); !closed) return closed;
    }
    auto r = tx.execute(writes::kKvSet, {"alive", std::to_string(now)});
    if (!r) return util::Error{r.error()};
    return {};
  });
  if (stored && owed) {
    std::lock_guard lock(pending_mutex);
    if (pending == owed) pending.reset();
  }
  return stored;
}

void recovery_owed_forget() {
  std::lock_guard lock(pending_mutex);
  pending.reset();
}

}  // namespace db
