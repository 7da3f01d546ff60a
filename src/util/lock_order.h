// The order in which one thread may take the program's process-wide locks:
// the current project's (held while a session row names it), the settings',
// the tracker's state, the database connection's, then the start-up
// recovery's owed ending (taken under the connection). Two threads that take
// two of them in opposite orders can each wait on the other for ever, and
// nothing else would show it. Each ranked lock notes on its own thread that
// it is held; taking one of an earlier rank while a later one is held calls
// lock_order_broken, which ends the process with both names in debug builds
// and in every test program.
#pragma once

#include <mutex>

namespace util {

enum class LockRank : int { choice = 1, settings = 2, tracker = 3, database = 4, recovery = 5 };
inline constexpr int kLockRanks = 6;

// A thread took the lock named `taken` while holding the later `held`.
void lock_order_broken(const char* taken, const char* held);

// Before a thread takes a lock of `rank`: checks that it holds none of a later rank.
void lock_order_check(LockRank rank);

// Counts the locks of `rank` this thread holds (a lock taken again, shared, is counted again).
void lock_rank_taken(LockRank rank);
void lock_rank_released(LockRank rank);

// Whether this thread holds a lock of `rank` (tests).
bool lock_rank_held(LockRank rank);

// Marks a lock of `rank` as held on this thread for the guard's life, after checking the order.
class LockRankHeld {
 public:
  explicit LockRankHeld(LockRank rank) : rank_(rank) {
    lock_order_check(rank);
    lock_rank_taken(rank);
  }
  ~LockRankHeld() { lock_rank_released(rank_); }
  LockRankHeld(const LockRankHeld&) = delete;
  LockRankHeld& operator=(const LockRankHeld&) = delete;

 private:
  LockRank rank_;
};

// A mutex that keeps the order: usable with std::lock_guard and std::unique_lock.
template <LockRank Rank>
class RankedMutex {
 public:
  void lock() {
    lock_order_check(Rank);
    mutex_.lock();
    lock_rank_taken(Rank);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    lock_rank_taken(Rank);
    return true;
  }
  void unlock() {
    lock_rank_released(Rank);
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
};

}  // namespace util
