// A database file that is not live (a restored backup's), on a connection of
// the caller's own: the checks that it is ours and takes the program's
// writes, and the changes the start-up would make, before it may become
// tracker.db.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "util/result.h"

struct sqlite3;

namespace db {

// The error of a check that finds the database unfit as it stands (not ours,
// damaged, refusing the program's writes) or that ran past its deadline.
inline constexpr std::string_view kUnfit = "db.unfit";

class CheckConnection {
 public:
  // The existing file, read and written in place (never created, no link
  // followed); kUnfit when SQLite does not open it. Its changes are synced
  // as SQLite commits them, and it is closed with the object.
  [[nodiscard]] static util::Result<CheckConnection> open(const std::filesystem::path& file);

  CheckConnection(CheckConnection&&) noexcept = default;
  CheckConnection& operator=(CheckConnection&&) noexcept = default;
  CheckConnection(const CheckConnection&) = delete;
  CheckConnection& operator=(const CheckConnection&) = delete;
  ~CheckConnection();

  // From now on a statement gives up once `past` answers true (asked every
  // hundred steps of SQLite's machine, and after each check), and the check
  // answers kUnfit: a hostile file can make any statement slow.
  void deadline_set(std::function<bool()> past);

  // For db's own checks.
  sqlite3* handle() const { return db_.get(); }
  bool past_deadline() const;

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit CheckConnection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
  // Where SQLite's progress handler finds it, whatever moves the object.
  std::unique_ptr<std::function<bool()>> past_;
};

// The checks and changes, in the order a restore runs them. Each answers
// kUnfit when the database is unfit or the deadline passed, or the system's
// error text (a full disk) when a write it makes fails.

// SQLite's quick integrity check finds nothing wrong, and the schema is ours
// (see database_is_ours). Reads only.
[[nodiscard]] util::Result<void> sound_and_ours(CheckConnection& db);

// The query planner's statistics (sqlite_stat1, sqlite_stat4 and older
// ones) go: the program never makes them, and ones made elsewhere steer its
// queries by figures of another database (misleading ones made the start's
// recovery several times slower). The user's rows stay.
[[nodiscard]] util::Result<void> planner_statistics_drop(CheckConnection& db);

// The tables and indexes the start-up makes where they are missing; the file
// keeps its rollback journal until it is live.
[[nodiscard]] util::Result<void> missing_tables_create(CheckConnection& db);

// The program's own writes, tried: a row inserted and changed in each table
// it writes to (sessions, usage rows, projects, tasks, key-value pairs and
// the rest) and the user's deletes, with the very statements its writers run
// (db/writes.h) and values like its own, inside a transaction that is rolled
// back. kUnfit when any of them fails, so that a database that would refuse
// every Start is never put in place. Leaves no row behind. What fails only
// on other values (a longer session, another name) the look at the schema
// refuses (sound_and_ours).
[[nodiscard]] util::Result<void> program_writes_tried(CheckConnection& db, int64_t now);

// What ran when the copy was made, closed as a start-up closes it
// (close_open_sessions, no later than now).
[[nodiscard]] util::Result<void> restored_sessions_close(CheckConnection& db, int64_t now);

}  // namespace db
