// Counting the program's waits for a lock another program holds, without
// the seconds: while a BusyWaits lives, SQLite's default VFS is a copy of the
// previous one whose sleep is counted and returns at once, as if the time had
// passed, and the shared connection is reopened through it. A busy handler
// sleeps 1 ms first, then longer steps, so each wait begins with one sleep
// of 1 ms.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

#include "db/connection.h"

namespace testing_support {

class BusyWaits {
 public:
  BusyWaits() : base_(sqlite3_vfs_find(nullptr)) {
    std::memcpy(&vfs_, base_, sizeof vfs_);
    vfs_.zName = "busy-waits";
    vfs_.xSleep = &BusyWaits::sleep;
    waits_ = 0;
    slept_us_ = 0;
    sqlite3_vfs_register(&vfs_, 1);
    db::connection_reopen();
  }
  ~BusyWaits() {
    sqlite3_vfs_register(base_, 1);
    db::connection_reopen();
    sqlite3_vfs_unregister(&vfs_);
  }
  BusyWaits(const BusyWaits&) = delete;
  BusyWaits& operator=(const BusyWaits&) = delete;

  // The waits begun since it was made (or since reset).
  int waits() const { return waits_; }
  // The time they would have slept, in milliseconds.
  long long slept_ms() const { return slept_us_ / 1000; }
  void reset() {
    waits_ = 0;
    slept_us_ = 0;
  }

 private:
  static int sleep(sqlite3_vfs*, int microseconds) {
    if (microseconds == 1000) ++waits_;
    slept_us_ += microseconds;
    return microseconds;
  }

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_{};
  static inline std::atomic<int> waits_ = 0;
  static inline std::atomic<long long> slept_us_ = 0;
};

}  // namespace testing_support
