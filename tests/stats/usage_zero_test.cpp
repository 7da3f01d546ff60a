// Usage that adds up to no time at all lists nothing: no application, no site
// and no category of its own.
#include <gtest/gtest.h>

#include "stats/fixture.h"
#include "stats/stats.h"

namespace {

using fixture::at;

TEST(UsageZero, RowsOfNoTimeListNothing) {
  testing_support::ScopedTz tz("UTC");
  testing_support::FreshStore store;
  store.system().set_now(static_cast<double>(at("2025-06-20 12:00")));
  fixture::rule("game.exe", "distracting");
  const int64_t t = at("2025-06-10 10:00");
  fixture::usage(t, t + 60, "edit.exe", "Edit");
  fixture::usage(t + 100, t + 100, "game.exe", "Game");  // no length
  fixture::usage(t + 200, t + 150, "browser.exe", "Browser",
                 "example.org");  // ends before it starts

  const stats::Usage usage = stats::usage_range("2025-06-10", "2025-06-10");
  ASSERT_EQ(usage.apps.size(), 1u);
  EXPECT_EQ(usage.apps[0].exe, "edit.exe");
  EXPECT_TRUE(usage.sites.empty());
  EXPECT_EQ(usage.categories.size(), 1u);
  EXPECT_EQ(usage.categories.count("distracting"), 0u);
}

}  // namespace
