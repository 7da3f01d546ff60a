// Application, site and category seconds of a range.
#include <gtest/gtest.h>

#include "app/stats_json.h"
#include "stats/fixture.h"
#include "stats/stats.h"
#include "util/text.h"

namespace {

using fixture::at;
using nlohmann::json;

// Every test runs in Berlin time with the clock at 2025-06-20 12:00. tz_ is declared before
// store_, so the zone is set first.
class Usage : public ::testing::Test {
 protected:
  void SetUp() override { store_.system().set_now(static_cast<double>(at("2025-06-20 12:00"))); }
  testing_support::ScopedTz tz_{"Europe/Berlin"};
  testing_support::FreshStore store_;
};

TEST_F(Usage, NothingUsed) {
  // With no rows, apps and sites are empty arrays and categories is an empty object.
  EXPECT_EQ(util::json_text(app::usage_json(stats::usage_range("2025-06-10", "2025-06-10"))),
            R"({"apps":[],"categories":{},"sites":[]})");
}

TEST_F(Usage, SiteRuleWinsForTheSiteAndItsCategoryTheBrowserKeepsItsOwn) {
  fixture::rule("browser.exe", "productive");
  fixture::rule("games.example.com", "distracting");
  const int64_t t = at("2025-06-10 10:00");
  fixture::usage(t, t + 100, "browser.exe", "Browser", "games.example.com");
  fixture::usage(t + 100, t + 130, "browser.exe", "Browser");
  // The app row takes all 130 s and the browser's own category. The 100 s on the site go to the
  // site's category, both in the site row and in the totals, which leaves 30 s productive.
  EXPECT_EQ(
      util::json_text(app::usage_json(stats::usage_range("2025-06-10", "2025-06-10"))),
      R"({"apps":[{"category":"productive","exe":"browser.exe","name":"Browser","secs":130}],)"
      R"("categories":{"distracting":100,"productive":30},)"
      R"("sites":[{"app":"Browser","category":"distracting","name":"games.example.com","secs":100}]})");
}

TEST_F(Usage, RowsAreClippedToTheRange) {
  // Each row is cut at the day's edges, giving one minute after midnight from the first row and
  // two minutes before midnight from the second.
  fixture::usage(at("2025-06-09 23:59"), at("2025-06-10 00:01"), "edit.exe", "Edit");
  fixture::usage(at("2025-06-10 23:58"), at("2025-06-11 00:02"), "edit.exe", "Edit");
  const json usage = app::usage_json(stats::usage_range("2025-06-10", "2025-06-10"));
  EXPECT_EQ(usage["apps"][0]["secs"], 60 + 120);
  // No rule names edit.exe, so its time is neutral.
  EXPECT_EQ(usage["categories"]["neutral"], 180);
}

// Short ranges bound the scan by the longest row: a row much longer than
// the range, starting days before it, must still count.
TEST_F(Usage, LongRowsCountInShortAndLongRanges) {
  fixture::usage(at("2025-03-01 09:00"), at("2025-06-12 09:00"), "player.exe", "Player");
  fixture::usage(at("2025-06-10 09:00"), at("2025-06-10 09:05"), "edit.exe", "Edit");
  const json day = app::usage_json(stats::usage_range("2025-06-10", "2025-06-10"));
  ASSERT_EQ(day["apps"].size(), 2u);
  EXPECT_EQ(day["apps"][0]["exe"], "player.exe");
  // The long row covers all of June 10, a 24-hour day, and sorts above Edit's 300 s.
  EXPECT_EQ(day["apps"][0]["secs"], 86400);
  const json spring = app::usage_json(stats::usage_range("2025-03-01", "2025-06-30"));
  // Over the long range the row counts whole, from start to end.
  EXPECT_EQ(spring["apps"][0]["secs"], at("2025-06-12 09:00") - at("2025-03-01 09:00"));
  EXPECT_EQ(spring["apps"][1]["secs"], 300);
}

// A row stored ending before its start (an older version wrote such rows)
// counts nothing: it neither takes time off its application's total nor
// pushes that application out of the list. Both scans, one and 90 days.
TEST_F(Usage, RowsEndingBeforeTheirStartCountNothing) {
  const int64_t t = at("2025-06-10 10:00");
  fixture::usage(t, t + 100, "edit.exe", "Edit");
  // Edit has 100 s plus a row running 220 s backwards and counts 100. Mail has 20 s plus a row
  // running 222 s backwards and counts 20, not a negative total.
  fixture::usage(t + 300, t + 80, "edit.exe", "Edit");
  fixture::usage(t + 400, t + 420, "mail.exe", "Mail");
  fixture::usage(t + 500, t + 278, "mail.exe", "Mail");
  // The same figures are checked over a range starting on the rows' own day and one starting on
  // April 1, both ending June 29.
  for (const char* from : {"2025-06-10", "2025-04-01"}) {
    const json usage = app::usage_json(stats::usage_range(from, "2025-06-29"));
    EXPECT_EQ(util::json_text(usage["apps"]),
              R"([{"category":"neutral","exe":"edit.exe","name":"Edit","secs":100},)"
              R"({"category":"neutral","exe":"mail.exe","name":"Mail","secs":20}])")
        << from;
    EXPECT_EQ(usage["categories"]["neutral"], 120) << from;
  }
}

TEST_F(Usage, KeepsTheSixtyLargestApplicationsAndSites) {
  const int64_t t = at("2025-06-10 08:00");
  for (int i = 0; i < 70; ++i) {
    const std::string n = std::to_string(i);
    // App i gets 10 + i seconds. The browser gets 10 + i seconds on site i, and its 70 sites add
    // up to 3115 s, more than any single app.
    fixture::usage(t + i * 200, t + i * 200 + 10 + i, "app" + n + ".exe", "App " + n);
    fixture::usage(t + i * 200 + 100, t + i * 200 + 110 + i, "browser.exe", "Browser",
                   "s" + n + ".example.org");
  }
  const json usage = app::usage_json(stats::usage_range("2025-06-10", "2025-06-10"));
  // Sixty of each are kept: the browser, then app69 down to app11, and sites s69 down to s10.
  ASSERT_EQ(usage["apps"].size(), 60u);
  ASSERT_EQ(usage["sites"].size(), 60u);
  EXPECT_EQ(usage["apps"][0]["exe"], "browser.exe");
  EXPECT_EQ(usage["apps"][1]["exe"], "app69.exe");
  EXPECT_EQ(usage["apps"][59]["exe"], "app11.exe");
  EXPECT_EQ(usage["sites"][0]["name"], "s69.example.org");
  EXPECT_EQ(usage["sites"][59]["name"], "s10.example.org");
  int64_t all = 0;
  // The categories sum every row, dropped ones too, so the total is twice 10 + i for each i.
  for (int i = 0; i < 70; ++i) all += 2 * (10 + i);
  EXPECT_EQ(usage["categories"]["neutral"], all);
}

TEST_F(Usage, EqualSitesKeepTheQueryOrder) {
  const int64_t t = at("2025-06-10 08:00");
  fixture::usage(t, t + 50, "browser.exe", "Browser", "b.example.org");
  fixture::usage(t + 50, t + 100, "browser.exe", "Browser", "a.example.org");
  fixture::usage(t + 100, t + 150, "other.exe", "Other", "a.example.org");
  // All three site rows hold 50 s.
  const json sites = app::usage_json(stats::usage_range("2025-06-10", "2025-06-10"))["sites"];
  ASSERT_EQ(sites.size(), 3u);
  // The grouping walks (exe, site) in order; equal seconds stay that way.
  EXPECT_EQ(sites[0]["name"], "a.example.org");
  EXPECT_EQ(sites[0]["app"], "Browser");
  EXPECT_EQ(sites[1]["name"], "b.example.org");
  EXPECT_EQ(sites[2]["app"], "Other");
}

TEST(RowsBySecs, StableLargestFirst) {
  std::vector<stats::AppTime> rows;
  // Rows are named by their index. The first 30 hold 0, 1 or 2 seconds by index mod 3, and the
  // last three hold 0.
  for (int i = 0; i < 33; ++i) rows.push_back({std::nullopt, std::to_string(i), i < 30 ? i % 3 : 0, ""});
  stats::rows_by_secs(rows);
  std::vector<std::string> order;
  for (const stats::AppTime& r : rows) order.push_back(r.exe);
  std::vector<std::string> expected;
  // Expected order is largest seconds first, each group in index order, with 30, 31 and 32 after
  // the other zero rows, because the sort keeps ties stable.
  for (int want : {2, 1, 0}) {
    for (int i = 0; i < 30; ++i) {
      if (i % 3 == want) expected.push_back(std::to_string(i));
    }
    if (want == 0) expected.insert(expected.end(), {"30", "31", "32"});
  }
  EXPECT_EQ(order, expected);
}

}  // namespace
