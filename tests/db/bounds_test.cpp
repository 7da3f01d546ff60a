// The shared connection's wait for another writer.
#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/query.h"
#include "support/temp_dir.h"

namespace {

// A statement that meets another process's write lock waits up to five
// seconds for it instead of failing at once; a reopen keeps that wait.
TEST(ConnectionBounds, WaitsFiveSecondsForALockedDatabase) {
  testing_support::FreshStore store;
  EXPECT_EQ(db::query_i64("PRAGMA busy_timeout"), 5000);
  db::connection_reopen();
  EXPECT_EQ(db::query_i64("PRAGMA busy_timeout"), 5000);
}

}  // namespace
