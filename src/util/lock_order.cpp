/*
 * Keeps, per thread, a count of the held locks of each rank and checks the order before a lock is
 * taken. held is indexed by the rank's value, so index 0 stays unused.
 */
#include "util/lock_order.h"

#include <array>

namespace util {
namespace {

thread_local std::array<int, kLockRanks> held{};

const char* rank_name(int rank) {
  switch (rank) {
    case static_cast<int>(LockRank::choice):
      return "the current project's lock";
    case static_cast<int>(LockRank::settings):
      return "the settings' lock";
    case static_cast<int>(LockRank::tracker):
      return "the tracker's lock";
    case static_cast<int>(LockRank::database):
      return "the database connection's lock";
    case static_cast<int>(LockRank::recovery):
      return "the recovery's lock";
    default:
      return "a lock";
  }
}

}  // namespace

void lock_order_check(LockRank rank) {
  // Scans only the ranks above the one being taken. Example: taking settings (2) while the
  // database count (4) is 1 reports the settings' lock taken while holding the database
  // connection's lock.
  for (int later = static_cast<int>(rank) + 1; later < kLockRanks; ++later) {
    if (held[later] > 0) lock_order_broken(rank_name(static_cast<int>(rank)), rank_name(later));
  }
}

void lock_rank_taken(LockRank rank) {
  ++held[static_cast<int>(rank)];
}

void lock_rank_released(LockRank rank) {
  --held[static_cast<int>(rank)];
}

bool lock_rank_held(LockRank rank) {
  return held[static_cast<int>(rank)] > 0;
}

}  // namespace util
