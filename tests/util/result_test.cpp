/*
 * Checks that util::Result<void> built from util::Error reports failure through ok(), its bool
 * conversion and error(), that an empty return means success, and that copying, moving and
 * assigning keep the outcome.
 */
#include "util/result.h"

#include <gtest/gtest.h>

namespace {

util::Result<void> step(bool fail) {
  if (fail) return util::Error{"disk full"};
  return {};
}

TEST(ResultVoid, SuccessHasNoErrorAndFailureKeepsItsText) {
  const auto done = step(false);
  EXPECT_TRUE(done.ok());
  EXPECT_TRUE(static_cast<bool>(done));

  const auto failed = step(true);
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(static_cast<bool>(failed));
  EXPECT_EQ(failed.error(), "disk full");

  // Copies and moves keep the outcome (results cross threads by value).
  util::Result<void> copy = failed;
  util::Result<void> moved = std::move(copy);
  EXPECT_EQ(moved.error(), "disk full");
  moved = done;
  EXPECT_TRUE(moved.ok());
}

}  // namespace
