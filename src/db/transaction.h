// Several statements written as one: the one place that begins, commits and
// rolls back a transaction.
//
// What the runner guarantees:
// - the body's statements take effect together, and only when COMMIT
//   succeeded: a write that fails at COMMIT, as a full disk does when the
//   log must grow, is answered as failed;
// - the answer to a failure is the message of the first failure (a statement,
//   the body's own error, COMMIT), read before the rollback replaces it, with
//   SQLite's result code, so that callers can tell the user why;
// - after a failure the connection is back where it was before the runner
//   began (in autocommit for a transaction of its own), or the message says
//   that the database cannot be used: a later write never lands silently in a
//   transaction nobody commits. The same when the body throws: the
//   transaction is rolled back as the exception passes;
// - once SQLite has rolled the transaction back by itself (a statement that
//   failed for room, an I/O error, a lock or memory), the body's later
//   statements are refused rather than run alone in autocommit;
// - a connection already inside a transaction is refused, never joined;
// - on the shared connection the mutex is held from BEGIN to the end, so no
//   other thread's statement runs inside the transaction. The body must not
//   call the db helpers that lock the connection themselves (db::execute and
//   the like): it uses the Transaction handle it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/statement.h"
#include "util/result.h"

struct sqlite3;

namespace db {

class Row;

// What the user can do about a write that failed.
enum class WriteCause {
  busy,   // another program holds the database's lock: close it and try again
  full,   // no room for the write: the disk, a quota or the file size limit
  other,  // anything else
};

// The cause behind SQLite's (extended) result code and the system's error
// number of the failing call (read with sqlite3_system_errno).
WriteCause write_cause(int code, int system_errno);

// The system's error number of a write that found no room (ENOSPC for
// SQLite's "full", which carries none; EDQUOT, EFBIG as the system said),
// or 0 for a failure of any other kind. The one test of "no room" that
// every writer's answer goes through.
int no_room_errno(int code, int system_errno);

// A write's answer: its value, or the first failure's message with SQLite's
// extended result code (0 when the body refused for a reason of its own) and
// the system's error number behind it.
template <typename T>
class [[nodiscard]] Written : public util::Result<T> {
 public:
  using util::Result<T>::Result;
  Written() = default;  // success, for Written<void>
  Written(util::Result<T> result) : util::Result<T>(std::move(result)) {}  // NOLINT: implicit by design
  Written(util::Error error, int code, int system_errno)
      : util::Result<T>(std::move(error)), code_(code), system_errno_(system_errno) {}

  int code() const { return code_; }
  int system_errno() const { return system_errno_; }
  WriteCause cause() const { return write_cause(code_, system_errno_); }

 private:
  int code_ = 0;
  int system_errno_ = 0;
};

class Transaction;

// Runs body(tx) on a handle the caller holds, in a transaction of its own
// that is always rolled back whole: a trial of writes that must leave
// nothing behind (a commit can change the file even with nothing in it).
// The body's failure, or one that says the handle cannot be used when the
// rollback did not bring it back to autocommit. A handle already inside a
// transaction is refused.
Written<void> trial(sqlite3* db, const std::function<util::Result<void>(Transaction&)>& body);

namespace detail {

struct Failure {
  std::string message;
  int code = 0;
  int system_errno = 0;
};

enum class Finish { commit, roll_back };

// Begins, runs the body and commits it, or rolls it back whatever it
// answered; on failure (or an exception) rolls back and checks the rollback.
// Nothing when the body's work was committed, or, rolled back, succeeded.
std::optional<Failure> transact(sqlite3* db, const SharedConnection::Guard* guard,
                                const std::function<util::Result<void>(Transaction&)>& body,
                                Finish finish);

// One statement on the shared connection outside any runner (db::execute,
// db::insert): refused when the connection is inside a transaction that no
// runner owns, so that it cannot be lost with it.
Written<int64_t> run_alone(const SharedConnection::Guard& guard, std::string_view sql, const Params& params,
                           bool want_row_id);

}  // namespace detail

// The statements of one transaction, on the connection its runner holds.
// Every failing statement is remembered, so that the runner can tell the
// cause of a failure the body passes on.
class Transaction {
 public:
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Rows changed, or SQLite's message.
  util::Result<int64_t> execute(std::string_view sql, const Params& params = {});
  // The inserted row's id, or SQLite's message.
  util::Result<int64_t> insert(std::string_view sql, const Params& params = {});
  // The rows of a query, each made by read(row); SQLite's message when the
  // statement cannot run or a step fails (no rows then, never a part).
  template <typename Read>
  auto rows(std::string_view sql, const Params& params, Read&& read)
      -> util::Result<std::vector<std::decay_t<std::invoke_result_t<Read&, const Row&>>>> {
    std::vector<std::decay_t<std::invoke_result_t<Read&, const Row&>>> out;
    auto r = each_row(sql, params, [&](const Row& row) { out.push_back(read(row)); });
    if (!r) return util::Error{r.error()};
    return out;
  }

  // The failure recorded last: SQLite's extended code and the system's error number.
  int failed_code() const { return code_; }
  int failed_system_errno() const { return system_errno_; }

 private:
  friend std::optional<detail::Failure> detail::transact(
      sqlite3*, const SharedConnection::Guard*,
      const std::function<util::Result<void>(Transaction&)>&, detail::Finish);
  friend Written<int64_t> detail::run_alone(const SharedConnection::Guard&, std::string_view, const Params&, bool);
  Transaction(sqlite3* db, const SharedConnection::Guard* guard, bool in_transaction)
      : db_(db), guard_(guard), in_transaction_(in_transaction) {}
  util::Result<int64_t> run(std::string_view sql, const Params& params, bool want_row_id);
  util::Result<void> each_row(std::string_view sql, const Params& params, const std::function<void(const Row&)>& read);
  util::Error failed();
  util::Error rolled_back();

  sqlite3* db_;
  const SharedConnection::Guard* guard_;  // its statement cache; null on a bare handle
  bool in_transaction_;                   // run by a runner inside BEGIN, not a statement alone
  int code_ = 0;
  int system_errno_ = 0;
};

namespace detail {

template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<util::Result<T>> {
  using type = T;
};
template <typename T>
struct ResultValue<Written<T>> {
  using type = T;
};

template <typename Body>
auto transact_body(sqlite3* db, const SharedConnection::Guard* guard, Body& body) {
  using T = typename ResultValue<std::decay_t<std::invoke_result_t<Body&, Transaction&>>>::type;
  if constexpr (std::is_void_v<T>) {
    auto failure = transact(
        db, guard, [&](Transaction& tx) -> util::Result<void> { return body(tx); }, Finish::commit);
    if (failure) return Written<void>(util::Error{std::move(failure->message)}, failure->code, failure->system_errno);
    return Written<void>();
  } else {
    std::optional<T> value;
    auto failure = transact(
        db, guard,
        [&](Transaction& tx) -> util::Result<void> {
          auto r = body(tx);
          if (!r) return util::Error{r.error()};
          value.emplace(std::move(r).value());
          return {};
        },
        Finish::commit);
    if (failure) return Written<T>(util::Error{std::move(failure->message)}, failure->code, failure->system_errno);
    return Written<T>(std::move(*value));
  }
}

}  // namespace detail

// Runs body(tx) in one BEGIN IMMEDIATE transaction on the shared connection,
// locked throughout, and commits. The body answers util::Result<T>; the
// runner answers Written<T>: the body's value once committed, or the failure.
template <typename Body>
auto transaction(Body&& body) {
  auto guard = CONNECTION.lock();
  return detail::transact_body(guard.get(), &guard, body);
}

// The same on a handle the caller holds (a database being checked, or the
// shared one under a guard the caller took), which must be in autocommit.
template <typename Body>
auto transaction(sqlite3* db, Body&& body) {
  return detail::transact_body(db, nullptr, body);
}

}  // namespace db
