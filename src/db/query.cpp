/*
 * Reads and writes over the shared connection, each helper taking CONNECTION's lock for one
 * statement and running it to the end. Every failed read goes through failed_read, which reports
 * it to each ReadCheck alive on this thread and turns SQLite's code into read_refusal's error. The
 * unchecked helpers then answer fixed values, while the checked forms and each_row return that
 * error. Row and column_json read columns by storage class instead of SQLite's conversions.
 * session_change writes a tracker move in one transaction, reading the ending start-up owes before
 * the first new session row.
 */
#include "db/query.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

#include "db/connection.h"
#include "db/heartbeat.h"
#include "db/writes.h"
#include "util/random.h"
#include "util/text.h"

namespace db {
namespace {

using nlohmann::json;

// Maps storage class to JSON. A NaN or infinite REAL becomes null, since JSON has no form for it,
// and TEXT has invalid UTF-8 replaced.
json column_json(const Statement& statement, int col) {
  sqlite3_stmt* stmt = statement.get();
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt, col);
      return std::isfinite(d) ? json(d) : json(nullptr);
    }
    case SQLITE_TEXT:
      return util::utf8_lossy(statement.text(col));
    default:  // NULL and BLOB
      return nullptr;
  }
}

// Innermost live ReadCheck of this thread; each check keeps the previous one in outer_, so
// destroying checks in reverse order restores the chain.
thread_local ReadCheck* current_check = nullptr;

// Notes the connection's last failure as a read that failed, and answers it.
util::Error failed_read(sqlite3* db, int code) {
  const char* message = sqlite3_errmsg(db);
  const std::string text = message != nullptr ? message : "";
  read_failed(code, text);
  return read_refusal(code, text);
}

util::Error failed_read(sqlite3* db) {
  // The extended code is passed on; read_refusal reduces it to its primary code itself.
  return failed_read(db, sqlite3_extended_errcode(db));
}

// A step's answer: true at the end of the rows, else the failure is noted.
bool rows_ended(sqlite3* db, int rc) {
  // Called only once stepping has stopped, so anything but SQLITE_DONE is a failure.
  if (rc == SQLITE_DONE) return true;
  (void)failed_read(db, rc);
  return false;
}

json rows_of(sqlite3* db, Statement& stmt, const Params& params) {
  json rows = json::array();
  // A prepare failure is noted and gives an empty array.
  if (!stmt.ok()) {
    (void)failed_read(db);
    return rows;
  }
  const int columns = sqlite3_column_count(stmt.get());
  // Names are read once before stepping. With duplicate column names, the later column's value
  // overwrites the earlier one in each row object.
  std::vector<std::string> names;
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt.get(), c);
    names.push_back(util::utf8_lossy(name != nullptr ? name : ""));
  }
  if (!stmt.bind(params)) {
    (void)failed_read(db);
    return rows;
  }
  // A step failure ends the loop, keeping the rows built before it.
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    json row = json::object();
    for (int c = 0; c < columns; ++c) row[names[static_cast<size_t>(c)]] = column_json(stmt, c);
    rows.push_back(std::move(row));
  }
  (void)rows_ended(db, rc);
  return rows;
}

}  // namespace

util::Error read_refusal(int code, std::string_view message) {
  // The low byte is the primary code. For example, SQLITE_BUSY_SNAPSHOT (517) gives 517 & 0xFF = 5
  // = SQLITE_BUSY, so it reads as kInUse.
  const int primary = code & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return util::Error{std::string(kInUse)};
  return util::Error{"db.unreadable\n" + std::string(message)};
}

util::Result<void> stand_in_refusal() {
  const auto problem = open_problem();
  if (problem && problem->in_memory) return read_refusal(problem->code, problem->message);
  return {};
}

ReadCheck::ReadCheck() : outer_(current_check) {
  current_check = this;
  if (auto user = stand_in_refusal(); !user) failure_ = util::Error{user.error()};
}

ReadCheck::~ReadCheck() {
  current_check = outer_;
}

util::Result<void> ReadCheck::result() const {
  if (failure_) return *failure_;
  return {};
}

void read_failed(int code, std::string_view message) {
  // Every check in the chain receives the failure, but each keeps only its first one.
  for (ReadCheck* check = current_check; check != nullptr; check = check->outer_) {
    if (!check->failure_) check->failure_ = read_refusal(code, message);
  }
}

Row::Row(const Statement& statement)
    : statement_(statement), columns_(sqlite3_column_count(statement.get())) {}

// SQLite leaves a column past the last undefined; here it reads as NULL.
int Row::type(int col) const {
  // Columns outside 0 to columns_-1 are never passed to SQLite.
  return col >= 0 && col < columns_ ? sqlite3_column_type(statement_.get(), col) : SQLITE_NULL;
}

int64_t Row::i64(int col) const {
  return opt_i64(col).value_or(0);
}

std::optional<int64_t> Row::opt_i64(int col) const {
  if (type(col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(statement_.get(), col);
}

double Row::number(int col) const {
  switch (type(col)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(statement_.get(), col));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(statement_.get(), col);
      return std::isfinite(d) ? d : 0.0;
    }
    default:
      return 0.0;
  }
}

std::string Row::text(int col) const {
  return opt_text(col).value_or(std::string());
}

std::optional<std::string> Row::opt_text(int col) const {
  if (type(col) != SQLITE_TEXT) return std::nullopt;
  return util::utf8_lossy(statement_.text(col));
}

namespace detail {

util::Result<void> each_row(std::string_view sql, const Params& params,
                            const std::function<void(const Row&)>& read) {
  // The lock is held while read runs on every row, so read must not use the connection again.
  auto guard = CONNECTION.lock();
  Statement stmt(guard, sql);
  if (!stmt.ok() || !stmt.bind(params)) return failed_read(guard.get());
  const Row row(stmt);
  int rc = SQLITE_ROW;
  while ((rc = stmt.step()) == SQLITE_ROW) read(row);
  // Rows read before a step failure have already reached read.
  if (rc != SQLITE_DONE) return failed_read(guard.get(), rc);
  return {};
}

}  // namespace detail

json rows_locked(sqlite3* db, std::string_view sql, const Params& params) {
  Statement stmt(db, sql);
  return rows_of(db, stmt, params);
}

Written<int64_t> execute(std::string_view sql, const Params& params) {
  auto guard = CONNECTION.lock();
  return detail::run_alone(guard, sql, params, false);
}

Written<int64_t> execute_all(const std::vector<std::pair<std::string_view, Params>>& statements) {
  // Returning the first error ends the transaction without committing; the sum counts the rows
  // changed by every statement.
  return transaction([&](Transaction& tx) -> util::Result<int64_t> {
    int64_t changed = 0;
    for (const auto& [sql, params] : statements) {
      auto r = tx.execute(sql, params);
      if (!r) return r;
      changed += *r;
    }
    return changed;
  });
}

Written<int64_t> insert(std::string_view sql, const Params& params) {
  auto guard = CONNECTION.lock();
  // The true flag asks run_alone for the inserted row id instead of the change count.
  return detail::run_alone(guard, sql, params, true);
}

json query_json(std::string_view sql, const Params& params) {
  auto guard = CONNECTION.lock();
  Statement stmt(guard, sql);
  return rows_of(guard.get(), stmt, params);
}

namespace {

// The pages read a stand-in's rows as they are; the checked form refuses them.
util::Result<int64_t> i64_read(std::string_view sql, const Params& params) {
  auto guard = CONNECTION.lock();
  Statement stmt(guard, sql);
  if (!stmt.ok() || !stmt.bind(params)) return failed_read(guard.get());
  // Only the first row is stepped; no row at all answers 0, not a failure.
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return int64_t{0};
  if (rc != SQLITE_ROW) return failed_read(guard.get(), rc);
  // A NULL (for example SUM over no rows) or REAL first column answers 0.
  if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) return int64_t{0};
  return int64_t{sqlite3_column_int64(stmt.get(), 0)};
}

}  // namespace

int64_t query_i64(std::string_view sql, const Params& params) {
  const auto value = i64_read(sql, params);
  // A failure and a stored 0 look the same here; query_i64_checked tells them apart.
  return value ? *value : 0;
}

util::Result<int64_t> query_i64_checked(std::string_view sql, const Params& params) {
  if (auto user = stand_in_refusal(); !user) return util::Error{user.error()};
  return i64_read(sql, params);
}

std::optional<std::string> kv_get(std::string_view key) {
  auto guard = CONNECTION.lock();
  Statement stmt(guard, "SELECT v FROM kv WHERE k = ?1");
  if (!stmt.ok() || !stmt.bind({key})) {
    (void)failed_read(guard.get());
    return std::nullopt;
  }
  if (const int rc = sqlite3_step(stmt.get()); rc != SQLITE_ROW) {
    (void)rows_ended(guard.get(), rc);
    return std::nullopt;
  }
  // A non-TEXT value, or TEXT with invalid UTF-8, reads as absent like a missing key; unlike
  // Row::text it is not repaired.
  if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) return std::nullopt;
  std::string value = stmt.text(0);
  if (!util::utf8_valid(value)) return std::nullopt;
  return value;
}

util::Result<void> kv_set(std::string_view key, std::string_view value) {
  auto r = execute(writes::kKvSet, {key, value});
  if (!r) return util::Error{r.error()};
  return {};
}

std::optional<int64_t> parse_int64(std::string_view text) {
  // from_chars takes no '+' and no blanks; a leading '+' is still a sign.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (text.empty() || text[0] == '-') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters fail: for "123x", end stops before 'x'.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

util::Result<int64_t> session_change(Transaction& tx, const SessionChange& change) {
  // The running session and its usage row end before any new row is inserted, all in the caller's
  // transaction.
  if (change.ending) {
    if (auto r = tx.execute(writes::kSessionEnd, {*change.ending, change.end}); !r) return r;
  }
  if (change.usage) {
    if (auto r = tx.execute(writes::kUsageEnd, {*change.usage, change.usage_end}); !r) return r;
  }
  // What start-up could not read of a crashed run is read before this run's first row joins it.
  if (!change.rows.empty()) {
    if (auto r = ending_owed_read(tx); !r) return util::Error{r.error()};
  }
  // Stays 0 when rows is empty.
  int64_t id = 0;
  for (const NewSession& row : change.rows) {
    // Each inserted session gets a fresh 24-digit uid.
    auto r = tx.insert(writes::kSessionOpen, {uid_new(), row.kind, row.start, row.end,
                                              row.project_id, row.task_id, row.source});
    if (!r) return r;
    id = *r;
  }
  return id;
}

Written<int64_t> session_change(const SessionChange& change) {
  return transaction([&](Transaction& tx) { return session_change(tx, change); });
}

// As a session, a usage row ends no earlier than it began: a row opened while
// the user was already away is ended at the start of that absence.
void usage_end(int64_t id, int64_t end) {
  (void)execute(writes::kUsageEnd, {id, end});
}

// For example, with from=100, to=200 and now=150, a running session that started at 90 adds
// MIN(150,200)-MAX(90,100) = 50. One that started at 160 gives 150-160 = -10, which is clamped to
// 0. The unary plus on start keeps SQLite from using an index on start. No matching rows give SUM
// NULL, read as 0.
int64_t kind_seconds(std::string_view kind, int64_t from, int64_t to, int64_t now) {
  // The overlap test reads the rows through the index on end: the sessions
  // that end after `from` (or still run) are few, while those that start
  // before `to` are the whole history. A running session that started after
  // now adds nothing, as before.
  return query_i64(
      "SELECT SUM(MAX(0, MIN(COALESCE(end, ?4), ?3) - MAX(start, ?2))) FROM sessions\n"
      "         WHERE kind = ?1 AND +start < ?3 AND (end > ?2 OR end IS NULL)",
      {kind, from, to, now});
}

std::optional<int64_t> activity_percent(int64_t from, int64_t to) {
  auto guard = CONNECTION.lock();
  Statement stmt(guard,
                 "SELECT SUM(active), SUM(total) FROM activity WHERE slot >= ?1 AND slot < ?2");
  if (!stmt.ok() || !stmt.bind({from, to})) {
    (void)failed_read(guard.get());
    return std::nullopt;
  }
  if (const int rc = sqlite3_step(stmt.get()); rc != SQLITE_ROW) {
    (void)rows_ended(guard.get(), rc);
    return std::nullopt;
  }
  // No rows make both sums NULL, and any REAL counter makes a sum REAL; either answers nothing.
  if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER ||
      sqlite3_column_type(stmt.get(), 1) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  const int64_t active = sqlite3_column_int64(stmt.get(), 0);
  const int64_t total = sqlite3_column_int64(stmt.get(), 1);
  if (total < 1) return std::nullopt;
  // Sums of counters stay far below the range where active * 100 could overflow
  // in practice; guard anyway rather than trust stored values.
  const __int128 percent = static_cast<__int128>(active) * 100 / total;
  return static_cast<int64_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

std::string uid_new() {
  // Twelve bytes, each written as two hex digits, make 24 characters.
  const auto bytes = util::random12();
  return util::hex_lower(bytes);
}

}  // namespace db
