// Watching the live database from outside: the POSIX locks this process holds
// on its files, and another program that opens it, reads and closes it. A
// descriptor of tracker.db (or its shared memory) opened and closed anywhere
// in this process drops every such lock, and then that other program's close
// takes the write-ahead log, and every write in it, along.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

// POSIX locks this process holds on the file, as /proc/locks lists them.
inline int posix_locks_held(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream in("/proc/locks");
  int held = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("POSIX") != std::string::npos && line.find(pid) != std::string::npos &&
        line.find(inode) != std::string::npos) {
      ++held;
    }
  }
  return held;
}

// Whether this process still holds the database's locks: SQLite keeps one on
// tracker.db and one on its shared memory while a connection is open, and a
// descriptor of either closed anywhere drops them all. While it writes or
// checkpoints it holds further ranges for a moment, so a count taken before
// is no measure to compare with.
inline bool database_locks_held(const std::filesystem::path& database) {
  return posix_locks_held(database) >= 1 && posix_locks_held(database.string() + "-shm") >= 1;
}

// Another program that opens the database, counts its projects and closes
// it again: its exit code is the number it saw.
inline std::vector<std::string> projects_reader(const std::filesystem::path& database) {
  return {"/usr/bin/python3", "-c",
          "import sqlite3, sys\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "n = c.execute('SELECT count(*) FROM projects').fetchone()[0]\n"
          "c.close()\n"
          "sys.exit(n)\n",
          database.string()};
}

// Another program's exclusive lock on the database, the kind that blocks
// reads too (`PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;` and a read,
// in the sqlite3 shell), from construction to release(). Taken while no
// other connection has the file open (close the shared one first): a
// connection open in WAL mode keeps a lock that an exclusive one must wait for.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(const std::filesystem::path& database) {
    if (sqlite3_open(database.c_str(), &db_) != SQLITE_OK) return;
    held_ = sqlite3_exec(db_,
                         "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                         "SELECT count(*) FROM sqlite_schema;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~ExclusiveHold() { release(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

  bool held() const { return held_; }
  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

}  // namespace testing_support
