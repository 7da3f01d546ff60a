// Statements over the shared connection: each helper locks it, runs one
// statement to the end and unlocks, turning failures into fixed values (the
// pages show a read that failed as no rows). What is made from the rows and
// kept (a document, an export) reads through the checked forms instead, or
// under a ReadCheck, and refuses when a read failed.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "db/statement.h"
#include "db/transaction.h"
#include "util/result.h"

struct sqlite3;

namespace db {

// Number of rows changed, or SQLite's message and cause.
Written<int64_t> execute(std::string_view sql, const Params& params = {});

// Runs the statements in order inside one transaction: all of them take
// effect, or, at the first failure (COMMIT's too), none does and its message
// is the answer. Rows changed in all.
Written<int64_t> execute_all(const std::vector<std::pair<std::string_view, Params>>& statements);

// Row id of the inserted row (read under the same lock), or SQLite's message.
Written<int64_t> insert(std::string_view sql, const Params& params = {});

// One row of a statement being stepped, read by column position. Each reader
// takes the storage classes it names and gives a fixed value for the others
// (NULL, BLOB, a column past the last) instead of SQLite's conversions: a REAL
// where whole seconds are expected counts nothing rather than being truncated,
// and a number is no text. These are the values the statistics and reports
// have always read from query_json's rows.
class Row {
 public:
  explicit Row(const Statement& statement);
  // An INTEGER; 0 otherwise.
  int64_t i64(int col) const;
  // An INTEGER; nothing otherwise.
  std::optional<int64_t> opt_i64(int col) const;
  // An INTEGER, or a finite REAL; 0 otherwise.
  double number(int col) const;
  // A TEXT, with invalid UTF-8 replaced; empty otherwise.
  std::string text(int col) const;
  // A TEXT, with invalid UTF-8 replaced; nothing otherwise.
  std::optional<std::string> opt_text(int col) const;

 private:
  int type(int col) const;
  const Statement& statement_;
  int columns_;
};

// The answer to a read that failed, in the user's words: kInUse when another
// program holds the database's lock, else "db.unreadable", a line feed and
// SQLite's message.
util::Error read_refusal(int code, std::string_view message);

// Ok while the shared connection is on tracker.db; read_refusal of the open
// that failed while it is a stand-in in memory (tracker.db could not be
// opened), whose rows are not the user's. The checked reads and ReadCheck
// answer it as a failed read.
[[nodiscard]] util::Result<void> stand_in_refusal();

// Notes the reads of this thread that fail while it lives, those of the
// helpers that answer fixed values included (the statistics read through
// them): a document built from many reads asks at the end whether each of
// them was read. Checks nest; an inner check's failure is the outer's too.
class ReadCheck {
 public:
  ReadCheck();
  ~ReadCheck();
  ReadCheck(const ReadCheck&) = delete;
  ReadCheck& operator=(const ReadCheck&) = delete;

  // Nothing failed so far, or read_refusal of the first read that did.
  [[nodiscard]] util::Result<void> result() const;

 private:
  friend void read_failed(int code, std::string_view message);
  ReadCheck* outer_;
  std::optional<util::Error> failure_;
};

// Tells the ReadCheck of this thread, if one lives, that a read failed with
// SQLite's (extended) result code and message. The read helpers call it.
void read_failed(int code, std::string_view message);

namespace detail {
// Every row read, or read_refusal of the failure (a prepare, a bind, a step).
util::Result<void> each_row(std::string_view sql, const Params& params,
                            const std::function<void(const Row&)>& read);
}  // namespace detail

// The rows of a statement over the shared connection, each made by read(row).
// read runs with the connection locked, so it only reads the row; the values
// are used after the lock is released. A prepare or bind failure gives no
// rows, a step failure the rows read before it.
template <typename Read>
auto query_rows(std::string_view sql, const Params& params, Read&& read) {
  std::vector<std::decay_t<std::invoke_result_t<Read&, const Row&>>> rows;
  (void)detail::each_row(sql, params, [&](const Row& row) { rows.push_back(read(row)); });
  return rows;
}

// query_rows, checked: every row, or read_refusal of the failure (never a part).
template <typename Read>
auto query_rows_checked(std::string_view sql, const Params& params, Read&& read)
    -> util::Result<std::vector<std::decay_t<std::invoke_result_t<Read&, const Row&>>>> {
  if (auto user = stand_in_refusal(); !user) return util::Error{user.error()};
  std::vector<std::decay_t<std::invoke_result_t<Read&, const Row&>>> rows;
  if (auto r = detail::each_row(sql, params, [&](const Row& row) { rows.push_back(read(row)); });
      !r) {
    return util::Error{r.error()};
  }
  return rows;
}

// A JSON array of row objects keyed by column name. A prepare or bind failure
// gives an empty array; a step failure the rows read before it.
nlohmann::json query_json(std::string_view sql, const Params& params = {});

// First column of the first row when it is an INTEGER; 0 otherwise and on failure.
int64_t query_i64(std::string_view sql, const Params& params = {});
// query_i64, checked: read_refusal of a failure; 0 for no row or another type.
util::Result<int64_t> query_i64_checked(std::string_view sql, const Params& params = {});

std::optional<std::string> kv_get(std::string_view key);
// Stores a kv pair, replacing the old value; SQLite's message on failure.
[[nodiscard]] util::Result<void> kv_set(std::string_view key, std::string_view value);

// A kv value that holds an integer (the heartbeat, counters): a signed
// decimal and nothing else, no blanks, no trailing characters ("123x" is not
// a number), within 64 bits.
std::optional<int64_t> parse_int64(std::string_view text);

// Ends a usage row no earlier than its start.
void usage_end(int64_t id, int64_t end);

// A sessions row to insert; `end` is set for a period that is already over
// (and then no earlier than its start).
struct NewSession {
  std::string_view kind;
  int64_t start = 0;
  std::optional<int64_t> end;
  std::optional<int64_t> project_id;
  std::optional<int64_t> task_id;
  std::string_view source;
};

// One move of the tracker from one session to the next: the running session
// `ending` ends at `end`, its usage row `usage` at `usage_end`, and `rows`
// are inserted in order, each end no earlier than its start.
struct SessionChange {
  std::optional<int64_t> ending;
  int64_t end = 0;
  std::optional<int64_t> usage;
  int64_t usage_end = 0;
  std::vector<NewSession> rows;
};

// Writes the change in one transaction, so that a session never stays open
// beside the one that follows it, nor ends without it. The id of the last row
// inserted (0 without rows), or SQLite's message and cause when nothing was
// written.
Written<int64_t> session_change(const SessionChange& change);
// The same steps inside a transaction the caller runs, for a change that
// must be written together with other rows.
[[nodiscard]] util::Result<int64_t> session_change(Transaction& tx, const SessionChange& change);

// Seconds that sessions of a kind overlap [from, to); a running session ends at now.
int64_t kind_seconds(std::string_view kind, int64_t from, int64_t to, int64_t now);

// Active share of the activity slots in [from, to), 0 to 100; nothing without data.
std::optional<int64_t> activity_percent(int64_t from, int64_t to);

// 24 lower-case hexadecimal digits from 12 random bytes.
std::string uid_new();

// For helpers that run their own statements with the connection already locked.
nlohmann::json rows_locked(sqlite3* db, std::string_view sql, const Params& params);

}  // namespace db
