#include "util/lock_order.h"

#include <array>
#include <string>

#include "util/fatal.h"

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
    default:
      return "a lock";
  }
}

}  // namespace

void lock_order_check(LockRank rank) {
#if !defined(NDEBUG) || defined(HL_LOCK_ORDER_CHECKS)
  for (int later = static_cast<int>(rank) + 1; later < kLockRanks; ++later) {
    if (held[later] > 0) {
      fatal(std::string("lock order broken: ") + rank_name(static_cast<int>(rank)) +
            " taken while holding " + rank_name(later));
    }
  }
#else
  (void)rank;
#endif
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
