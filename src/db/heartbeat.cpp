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

// What start-up owes, until a heartbeat writes it: the ending it read and
// could not write, or, when it could not even read, the start's time and
// file, the ending to be read before this run writes a session or a heartbeat.
struct Owed {
  std::optional<Ending> ending;
  int64_t now = 0;
  std::filesystem::path file;
  bool operator==(const Owed&) const = default;
};
std::mutex pending_mutex;
std::optional<Owed> pending;

// The open sessions' keys as a JSON array, or no row when none is open.
const std::string& open_keys_sql() {
  static const std::string sql = "SELECT json_group_array(" + std::string(kSessionKey) +
                                 ") FROM sessions WHERE end IS NULL HAVING COUNT(*) > 0";
  return sql;
}

// The crashed run's ending, read where it stands: its heartbeat, no later
// than the start's time, and the sessions open now (every one of them the
// crashed run's while this run has written none).
util::Result<Ending> ending_read(Transaction& tx, const Owed& owed) {
  auto stored = first_text(tx, kAliveSql);
  if (!stored) return util::Error{stored.error()};
  auto keys = first_text(tx, open_keys_sql());
  if (!keys) return util::Error{keys.error()};
  return Ending{heartbeat_end(*stored, owed.now), keys->value_or("[]"), owed.file};
}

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

// What start-up reads before it writes anything: the heartbeat, the open
// sessions' keys and whether any row ends before its start.
struct StartReads {
  std::optional<std::string> stored;
  std::optional<std::string> keys;
  bool reversed = false;
};

util::Result<StartReads> start_reads(const SharedConnection::Guard& guard) {
  // Outside a transaction: reads wait for no other program's write lock.
  StartReads read;
  auto stored = read_text(guard, kAliveSql);
  if (!stored) return util::Error{stored.error()};
  read.stored = std::move(*stored);
  auto keys = read_text(guard, open_keys_sql());
  if (!keys) return util::Error{keys.error()};
  read.keys = std::move(*keys);
  auto usage = read_text(guard, kUsageTableSql);
  if (!usage) return util::Error{usage.error()};
  auto reversed = read_text(
      guard, *usage ? "SELECT 1 WHERE EXISTS (SELECT 1 FROM sessions WHERE end - start < 0) "
                      "OR EXISTS (SELECT 1 FROM app_usage WHERE end - start < 0)"
                    : "SELECT 1 FROM sessions WHERE end - start < 0 LIMIT 1");
  if (!reversed) return util::Error{reversed.error()};
  read.reversed = reversed->has_value();
  return read;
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
  auto read = start_reads(guard);
  if (!read) {
    // Nothing is known of what the crashed run left: its heartbeat stays
    // until the ending has been read and written (ending_owed_read).
    const int code = sqlite3_extended_errcode(guard.get());
    const int system_errno = sqlite3_system_errno(guard.get());
    std::lock_guard lock(pending_mutex);
    pending = Owed{std::nullopt, now, file_path()};
    return Written<void>(util::Error{read.error()}, code, system_errno);
  }
  if (!read->keys && !read->reversed) {
    std::lock_guard lock(pending_mutex);
    pending.reset();  // nothing is left open that an ending kept from before could end
    return {};
  }

  const Ending ending{heartbeat_end(read->stored, now), read->keys.value_or("[]"), file_path()};
  auto closed = transaction(guard.get(), [&](Transaction& tx) { return close_steps(tx, ending); });
  std::lock_guard lock(pending_mutex);
  if (closed)
    pending.reset();
  else
    pending = Owed{ending, now, ending.file};
  return closed;
}

util::Result<void> ending_owed_read(Transaction& tx) {
  std::optional<Owed> owed;
  {
    std::lock_guard lock(pending_mutex);
    owed = pending;
  }
  // Sessions of another database (a data folder changed since) are not this one's.
  if (!owed || owed->ending || owed->file != file_path()) return {};
  auto ending = ending_read(tx, *owed);
  if (!ending) return util::Error{ending.error()};
  std::lock_guard lock(pending_mutex);
  if (pending == owed) pending->ending = std::move(*ending);
  return {};
}

Written<void> heartbeat_store(int64_t now) {
  std::optional<Owed> owed;
  auto stored = transaction([&](Transaction& tx) -> util::Result<void> {
    if (auto read = ending_owed_read(tx); !read) return read;
    {
      std::lock_guard lock(pending_mutex);
      owed = pending;
    }
    // Sessions of another database (a data folder changed since) are not this one's.
    if (owed && owed->ending && owed->file == file_path()) {
      if (auto closed = close_steps(tx, *owed->ending); !closed) return closed;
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

bool ending_owed_unread() {
  std::lock_guard lock(pending_mutex);
  return pending && !pending->ending;
}

void recovery_owed_forget() {
  std::lock_guard lock(pending_mutex);
  pending.reset();
}

}  // namespace db
