// A SQLite VFS for tests that makes one chosen write, sync or truncate fail,
// or one chosen read or lock, so that a test can walk every point where a
// path touches the disk: count the points of a run with no failure, then fail
// each in turn.
//
// While a FaultVfs lives it is SQLite's default VFS and the shared
// connection is reopened through it, so every connection the program opens
// (the shared one, a checked copy, VACUUM INTO's target) passes its writes,
// syncs, truncates, reads and file locks of every file (the database, its
// log, a journal) through the counter. The points are counted across all
// files and threads; an armed fault counts only the points of its own kind
// (writes with syncs and truncates, reads, or locks). A connection keeps the
// pages it read in its cache, so a read reaches the file only where its
// cache is cold: a fresh connection, or another one changed the file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// How the armed point fails.
struct Fault {
  enum class Kind {
    full,        // SQLITE_FULL, as SQLite reports a disk that ran out of room
    io,          // SQLITE_IOERR_WRITE, _FSYNC or _TRUNCATE with system_errno
    read,        // a read fails: SQLITE_IOERR_READ with system_errno (EIO ...)
    short_read,  // a read comes back half, the rest zero-filled, as from a
                 // file cut shorter than SQLite expects. SQLite takes a short
                 // read of a page as the file ending there: it can answer
                 // rows of zeros that no program could tell from real ones,
                 // so this fault shows only what the program does with
                 // such answers, never that a read failed.
    busy,        // a lock is refused, as while another program holds it:
                 // the file's lock (a connection in WAL mode takes it once,
                 // when it first reads, and keeps it), and the log's write,
                 // checkpoint and recovery locks (each write transaction)
  };
  // Which calls an armed fault counts and fails.
  enum class Points { writes, reads, locks };
  Kind kind = Kind::full;
  // The system's error number behind an io fault, as sqlite3_system_errno
  // reads it (ENOSPC, EDQUOT, EFBIG, EIO ...).
  int system_errno = 0;
  // The armed point and every later one fail: a disk that stays full. By
  // default only the armed point fails, as a passing hiccup does.
  bool lasting = false;

  static Fault full() { return {Kind::full, 0, false}; }
  static Fault io(int system_errno) { return {Kind::io, system_errno, false}; }
  static Fault read(int system_errno) { return {Kind::read, system_errno, false}; }
  static Fault short_read() { return {Kind::short_read, 0, false}; }
  // A refused lock that lasts (and_later) makes SQLite's busy handler wait
  // for the connection's whole busy timeout, once per statement that asks.
  static Fault busy() { return {Kind::busy, 0, false}; }
  Fault and_later() const { return {kind, system_errno, true}; }
  Points points() const;
  // "full", "io ENOSPC", "read EIO", "short read", "busy" ... for a test's
  // messages.
  std::string name() const;
};

// The faults a path must answer as "no room": the disk full, and the write
// refused for the disk, the user's quota and the file size limit.
std::vector<Fault> no_room_faults();

// The faults of reading a database: a read error, once and for good.
std::vector<Fault> read_faults();

class FaultVfs {
 public:
  // Makes the VFS the default and reopens the shared connection through it;
  // counting, nothing armed.
  FaultVfs();
  // Puts the previous default back and reopens the shared connection on it.
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // From now on, the nth point of the fault's kind (1 is the next write,
  // sync or truncate; or the next read; or the next lock) fails as `fault`
  // says; the count starts again at 0.
  void arm(int n, Fault fault);
  // No point fails; the count starts again at 0, counting writes, syncs and
  // truncates (or the given kind of point).
  void disarm(Fault::Points counted = Fault::Points::writes);
  // The points of the counted kind passed since the last arm or disarm.
  int points() const;
  // Whether the armed point was reached (and failed).
  bool fired() const;
};

// What the loops compare before and after a path: every row of every table
// of the shared database, in order (without the random uids).
std::string database_rows();

// Whether the shared connection is outside any transaction.
bool shared_in_autocommit();

// One path, run again for every point.
struct FaultLoop {
  std::function<void()> prepare;          // the fixture, before the point is armed (may be empty)
  std::function<void()> run;              // the path, with the armed point failing
  std::function<void(bool fired)> check;  // nothing armed: did the path keep its promise?
};

// Runs the path with every point of the fault's kind failing in turn,
// n = 1, 2, ...: prepare, arm(n, fault), run, disarm, check. Stops after the
// first run in which the armed point was not reached (the path ran whole), at
// the first point whose check failed (one is enough to tell), or, failing the
// test, after `limit` runs. Answers the number of points the path has.
int each_fault_point(FaultVfs& vfs, const Fault& fault, const FaultLoop& loop, int limit = 400);

}  // namespace testing_support
