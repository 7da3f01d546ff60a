#include "db/transaction.h"

#include <sqlite3.h>

#include <cerrno>

#include "db/query.h"

namespace db {
namespace {

constexpr std::string_view kUnusable =
    "the database cannot be used until Hourloom starts again: a transaction could not be rolled back";
constexpr std::string_view kRolledBack = "the transaction was rolled back after a failed statement";

// Runs transaction control; the failure with the connection's message and codes.
std::optional<detail::Failure> control(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return std::nullopt;
  return detail::Failure{sqlite3_errmsg(db), sqlite3_extended_errcode(db), sqlite3_system_errno(db)};
}

// Back in autocommit, or ROLLBACK's failure when the connection is still
// inside the transaction. SQLite may have rolled back on its own (a full
// disk at COMMIT does), so ROLLBACK runs only while one is open, and what
// counts is the state afterwards, not ROLLBACK's answer.
std::optional<detail::Failure> roll_back(sqlite3* db) {
  std::optional<detail::Failure> undone;
  if (!sqlite3_get_autocommit(db)) undone = control(db, "ROLLBACK");
  if (sqlite3_get_autocommit(db)) return std::nullopt;
  return undone ? *undone : detail::Failure{"ROLLBACK", SQLITE_ERROR, 0};
}

}  // namespace

int no_room_errno(int code, int system_errno) {
  // SQLite answers a write that found the disk full with SQLITE_FULL and no
  // number of the system's.
  if ((code & 0xFF) == SQLITE_FULL) return ENOSPC;
  // A write refused for room: the disk, the user's quota, or the largest
  // file the process may write.
  if ((code & 0xFF) == SQLITE_IOERR &&
      (system_errno == ENOSPC || system_errno == EDQUOT || system_errno == EFBIG)) {
    return system_errno;
  }
  return 0;
}

WriteCause write_cause(int code, int system_errno) {
  if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) return WriteCause::busy;
  if (no_room_errno(code, system_errno) != 0) return WriteCause::full;
  return WriteCause::other;
}

util::Error Transaction::failed() {
  code_ = sqlite3_extended_errcode(db_);
  system_errno_ = sqlite3_system_errno(db_);
  return util::Error{sqlite3_errmsg(db_)};
}

util::Error Transaction::rolled_back() {
  // The failure that made SQLite roll back stays the one to tell.
  if (code_ == 0) code_ = SQLITE_ABORT_ROLLBACK;
  return util::Error{std::string(kRolledBack)};
}

util::Result<int64_t> Transaction::run(std::string_view sql, const Params& params, bool want_row_id) {
  // Once SQLite has rolled the runner's transaction back by itself, a
  // statement would run alone in autocommit, kept whatever the body answers.
  if (in_transaction_ && sqlite3_get_autocommit(db_)) return rolled_back();
  std::optional<Statement> stmt;
  if (guard_ != nullptr) {
    stmt.emplace(*guard_, sql);
  } else {
    stmt.emplace(db_, sql);
  }
  if (!stmt->ok()) {
    if (stmt->prepared()) return want_row_id ? sqlite3_last_insert_rowid(db_) : 0;  // an all-comment text
    return failed();
  }
  if (!stmt->bind(params)) return failed();
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = stmt->step();
  if (rc != SQLITE_DONE) return failed();
  return want_row_id ? sqlite3_last_insert_rowid(db_) : static_cast<int64_t>(sqlite3_changes64(db_));
}

util::Result<int64_t> Transaction::execute(std::string_view sql, const Params& params) {
  return run(sql, params, false);
}

util::Result<int64_t> Transaction::insert(std::string_view sql, const Params& params) {
  return run(sql, params, true);
}

util::Result<void> Transaction::each_row(std::string_view sql, const Params& params,
                                         const std::function<void(const Row&)>& read) {
  if (in_transaction_ && sqlite3_get_autocommit(db_)) return rolled_back();
  std::optional<Statement> stmt;
  if (guard_ != nullptr) {
    stmt.emplace(*guard_, sql);
  } else {
    stmt.emplace(db_, sql);
  }
  if (!stmt->ok() || !stmt->bind(params)) return failed();
  const Row row(*stmt);
  int rc = SQLITE_ROW;
  while ((rc = stmt->step()) == SQLITE_ROW) read(row);
  if (rc != SQLITE_DONE) return failed();
  return {};
}

namespace detail {

std::optional<Failure> transact(sqlite3* db, const SharedConnection::Guard* guard,
                                const std::function<util::Result<void>(Transaction&)>& body,
                                Finish finish) {
  // BEGIN refuses a connection already inside a transaction: joining it
  // would leave the body's work to whoever commits or rolls back that one.
  if (auto failure = control(db, "BEGIN IMMEDIATE")) return failure;

  Transaction tx(db, guard, true);
  std::optional<Failure> failure;
  try {
    if (auto done = body(tx); !done) {
      failure = Failure{done.error(), tx.failed_code(), tx.failed_system_errno()};
    } else if (sqlite3_get_autocommit(db)) {
      // A body that ran on past a failed statement: SQLite rolled its work back.
      failure = Failure{std::string(kRolledBack), tx.failed_code(), tx.failed_system_errno()};
    }
  } catch (...) {
    // The caller catches and runs on: the connection must not stay inside BEGIN.
    (void)roll_back(db);
    throw;
  }
  if (!failure && finish == Finish::commit) {
    failure = control(db, "COMMIT");  // read before ROLLBACK replaces it
    if (!failure) return std::nullopt;
  }
  if (auto stuck = roll_back(db)) {
    Failure out = failure ? std::move(*failure) : std::move(*stuck);
    out.message += std::string("; ") + std::string(kUnusable);
    return out;
  }
  return failure;
}

}  // namespace detail

Written<void> trial(sqlite3* db, const std::function<util::Result<void>(Transaction&)>& body) {
  if (auto failure = detail::transact(db, nullptr, body, detail::Finish::roll_back)) {
    return Written<void>(util::Error{std::move(failure->message)}, failure->code, failure->system_errno);
  }
  return Written<void>();
}

namespace detail {

Written<int64_t> run_alone(const SharedConnection::Guard& guard, std::string_view sql, const Params& params,
                           bool want_row_id) {
  if (!sqlite3_get_autocommit(guard.get())) return Written<int64_t>(util::Error{std::string(kUnusable)}, SQLITE_ERROR, 0);
  Transaction tx(guard.get(), &guard, false);
  auto r = tx.run(sql, params, want_row_id);
  if (!r) return Written<int64_t>(util::Error{r.error()}, tx.failed_code(), tx.failed_system_errno());
  return Written<int64_t>(*r);
}

}  // namespace detail
}  // namespace db
