// The database connection's lock comes after the tracker's: a thread that
// holds a database guard (or is inside a transaction's body) and then takes
// the tracker's lock can wait for ever on another thread doing the opposite,
// which holds the tracker's lock while it writes. The order is checked where
// it can be broken.
#include "util/lock_order.h"

#include <gtest/gtest.h>

#include <mutex>

#include "db/connection.h"
#include "db/transaction.h"
#include "support/temp_dir.h"
#include "tracker/state.h"

namespace {

TEST(LockOrderDeathTest, TheTrackersLockTakenUnderTheDatabaseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::FreshStore store;
  EXPECT_DEATH(
      {
        const auto guard = db::CONNECTION.lock();
        tracker::StateLock late(tracker::STATE.mutex);
      },
      "lock order broken: the tracker's lock taken while holding the database connection's lock");
  EXPECT_DEATH(
      (void)db::transaction([](db::Transaction&) -> util::Result<void> {
        tracker::StateLock late(tracker::STATE.mutex);
        return {};
      }),
      "lock order broken: the tracker's lock taken while holding the database connection's lock");
  // In order, and after the guard is let go, nothing is said.
  {
    tracker::StateLock first(tracker::STATE.mutex);
    const auto guard = db::CONNECTION.lock();
    EXPECT_TRUE(util::lock_rank_held(util::LockRank::database));
  }
  { const auto guard = db::CONNECTION.lock(); }
  { tracker::StateLock then(tracker::STATE.mutex); }
  EXPECT_FALSE(util::lock_rank_held(util::LockRank::database));
  EXPECT_FALSE(util::lock_rank_held(util::LockRank::tracker));
}

}  // namespace
