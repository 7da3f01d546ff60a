#include "db/transaction.h"

#include <sqlite3.h>

#include <cerrno>

#include "db/query.h"

namespace db {
namespace {

constexpr const char* kSavepoint = "hourloom_transaction";
constexpr std::string_view kUnusable =
    "the database cannot be used until Hourloom starts again: a transaction could not be rolled back";

// Runs transaction control; the failure with the connection's message and codes.
std::optional<detail::Failure> control(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return std::nullopt;
  return detail::Failure{sqlite3_errmsg(db), sqlite3_extended_errcode(db), sqlite3_system_errno(db)};
}

// Back to where the runner began. SQLite may have rolled the transaction back
// on its own (a full disk at COMMIT does), so ROLLBACK runs only while one is
// open, and what counts is the state afterwards, not ROLLBACK's answer.
void roll_back(sqlite3* db, bool nested, detail::Failure& failure) {
  if (nested) {
    const std::string name = kSavepoint;
    // The savepoint is gone when SQLite rolled back the caller's whole
    // transaction; the caller's own COMMIT then fails and says so.
    if (sqlite3_get_autocommit(db)) return;
    if (control(db, "ROLLBACK TO " + name) || control(db, "RELEASE " + name)) {
      failure.message += std::string("; ") + std::string(kUnusable);
    }
    return;
  }
  if (!sqlite3_get_autocommit(db)) (void)control(db, "ROLLBACK");
  if (!sqlite3_get_autocommit(db)) failure.message += std::string("; ") + std::string(kUnusable);
}

}  // namespace

WriteCause write_cause(int code, int system_errno) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return WriteCause::busy;
    case SQLITE_FULL:
      return WriteCause::full;
    case SQLITE_IOERR:
      // A write refused for room: the disk, the user's quota, or the largest
      // file the process may write.
      if (system_errno == ENOSPC || system_errno == EDQUOT || system_errno == EFBIG) return WriteCause::full;
      return WriteCause::other;
    default:
      return WriteCause::other;
  }
}

std::string code_text(int code) { return sqlite3_errstr(code); }

util::Error Transaction::failed() {
  code_ = sqlite3_extended_errcode(db_);
  system_errno_ = sqlite3_system_errno(db_);
  return util::Error{sqlite3_errmsg(db_)};
}

util::Result<int64_t> Transaction::run(std::string_view sql, const Params& params, bool want_row_id) {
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
                                const std::function<util::Result<void>(Transaction&)>& body) {
  // The shared connection is never inside a transaction between runs; if it
  // is, BEGIN fails and says so rather than joining one nobody commits.
  const bool nested = guard == nullptr && !sqlite3_get_autocommit(db);
  const std::string name = kSavepoint;
  if (auto failure = control(db, nested ? "SAVEPOINT " + name : "BEGIN IMMEDIATE")) return failure;

  Transaction tx(db, guard);
  std::optional<Failure> failure;
  if (auto done = body(tx); !done) {
    failure = Failure{done.error(), tx.failed_code(), tx.failed_system_errno()};
  } else {
    failure = control(db, nested ? "RELEASE " + name : "COMMIT");  // read before ROLLBACK replaces it
    if (!failure) return std::nullopt;
  }
  roll_back(db, nested, *failure);
  return failure;
}

}  // namespace detail

Written<void> trial(sqlite3* db, const std::function<util::Result<void>(Transaction&)>& body) {
  if (!sqlite3_get_autocommit(db)) {
    return Written<void>(util::Error{"a trial of writes runs outside any transaction"}, SQLITE_MISUSE, 0);
  }
  if (auto failure = control(db, "BEGIN IMMEDIATE")) {
    return Written<void>(util::Error{std::move(failure->message)}, failure->code, failure->system_errno);
  }
  Transaction tx(db, nullptr);
  std::optional<detail::Failure> failure;
  if (auto done = body(tx); !done) failure = detail::Failure{done.error(), tx.failed_code(), tx.failed_system_errno()};
  // Read before ROLLBACK replaces the connection's message.
  std::optional<detail::Failure> undone;
  if (!sqlite3_get_autocommit(db)) undone = control(db, "ROLLBACK");
  if (!sqlite3_get_autocommit(db)) {
    detail::Failure stuck = failure ? *failure : undone ? *undone : detail::Failure{"ROLLBACK", SQLITE_ERROR, 0};
    stuck.message += std::string("; ") + std::string(kUnusable);
    return Written<void>(util::Error{std::move(stuck.message)}, stuck.code, stuck.system_errno);
  }
  if (failure) return Written<void>(util::Error{std::move(failure->message)}, failure->code, failure->system_errno);
  return Written<void>();
}

namespace detail {

Written<int64_t> run_alone(const SharedConnection::Guard& guard, std::string_view sql, const Params& params,
                           bool want_row_id) {
  if (!sqlite3_get_autocommit(guard.get())) return Written<int64_t>(util::Error{std::string(kUnusable)}, SQLITE_ERROR, 0);
  Transaction tx(guard.get(), &guard);
  auto r = tx.run(sql, params, want_row_id);
  if (!r) return Written<int64_t>(util::Error{r.error()}, tx.failed_code(), tx.failed_system_errno());
  return Written<int64_t>(*r);
}

}  // namespace detail
}  // namespace db
