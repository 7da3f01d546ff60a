// The one SQLite connection of the process, shared by every thread behind a
// mutex, and the schema that every open puts in place.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/statement_cache.h"
#include "util/result.h"

struct sqlite3;

namespace db {

// tracker.db in the data folder.
std::filesystem::path file_path();

// Registers tracker.db and the files SQLite keeps beside it (its rollback
// journal, log and shared memory) as live files; the start-up calls it.
void live_files_register();

// Opens tracker.db (or an in-memory database when the file cannot be opened),
// runs the schema and inserts the default category rules.
sqlite3* connection_open();

// Why the database of the latest open cannot keep what is written to it: the
// file could not be opened (the program runs on an empty in-memory database)
// or its schema could not be applied (not a database, a read-only folder).
struct OpenProblem {
  std::filesystem::path path;
  std::string message;  // SQLite's, with the system's reason when it gave one
  bool in_memory = false;
  // SQLite's extended result code and the system's error number of the
  // failure, for the cause in the user's words (db::write_cause).
  int code = 0;
  int system_errno = 0;
};
std::optional<OpenProblem> open_problem();

// While one lives, every wait of the program's connections for a lock
// another program holds draws on one busy timeout (5 s) in all, not one per
// statement: a start meets such a lock with every read, and waits once.
// They nest; the outermost one's lifetime is the span of the one timeout.
class OneWait {
 public:
  OneWait();
  ~OneWait();
  OneWait(const OneWait&) = delete;
  OneWait& operator=(const OneWait&) = delete;
};

// The error key of a swap that another program's use of tracker.db prevents.
inline constexpr std::string_view kInUse = "db.in_use";

class SharedConnection {
 public:
  // Holds the connection mutex for as long as it lives.
  class Guard {
   public:
    sqlite3* get() const { return db_; }
    // The connection's kept statements, usable while the guard lives.
    StatementCache& statements() const { return *statements_; }

   private:
    friend class SharedConnection;
    Guard(std::unique_lock<std::mutex> lock, sqlite3* db, StatementCache* statements)
        : lock_(std::move(lock)), db_(db), statements_(statements) {}
    std::unique_lock<std::mutex> lock_;
    sqlite3* db_;
    StatementCache* statements_;
  };

  // Locks the mutex, opening the connection on first use.
  Guard lock();

  // Under the mutex: closes the current connection and opens the file afresh.
  void reopen();

  // Under the mutex: puts an empty in-memory connection in place of the
  // current one, so that the file is closed while it is replaced.
  void swap_in_memory();

  // Under the mutex throughout: checkpoints and closes the live database,
  // moves it aside with its -wal and -shm, renames the checked file
  // `replacement` (beside tracker.db) into its place and opens it. When the
  // new file does not open, the old files go back and are opened again.
  // The error text on failure; kInUse when another program has the file open
  // (a reader or a writer that the checkpoint waited for in vain).
  [[nodiscard]] util::Result<void> replace_file(const std::filesystem::path& replacement);

 private:
  void replace(sqlite3* next);  // caller holds the mutex

  std::mutex mutex_;
  sqlite3* db_ = nullptr;                 // never closed at exit: other threads may still use it
  StatementCache* statements_ = nullptr;  // made on first use and, like db_, never freed
};

// The shared connection. Constant-initialised, so it is usable from any thread
// at any time; the database itself opens on first use.
extern SharedConnection CONNECTION;

void connection_reopen();

// The files a restore leaves beside tracker.db when it is cut short (the new
// file before its swap, the old files moved aside): removed at start-up,
// before the database is first opened.
void restore_leftovers_clean();

}  // namespace db
