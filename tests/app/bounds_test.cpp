// The numbered bounds of the commands, each at the bound and one past it.
#include "app/hotkeys.h"
#include "app_fixture.h"
#include "db/query.h"
#include "tracker/state.h"
#include "util/settings.h"

namespace app_test {
namespace {

using nlohmann::json;

class Bounds : public AppTest {};

// Rows of `count` one-second work sessions, one a second back from `last`.
void sessions_before(int64_t last, int count) {
  sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
      "INSERT INTO sessions(uid, kind, start, end) "
      "SELECT printf('s%d', i), 'work', ?1 - i, ?1 - i + 1 FROM n",
      {last, int64_t{count}});
}

// The listing answers at most 3000 sessions, the newest ones.
TEST_F(Bounds, SessionListingHoldsAtMostThreeThousandNewestFirst) {
  sessions_before(kNow - 10, 3000);
  const json all = ok("sessions", {{"from", "2023-11-14"}, {"to", "2023-11-14"}});
  ASSERT_EQ(all.size(), 3000u);
  EXPECT_EQ(all.front()["start"], kNow - 10);
  EXPECT_EQ(all.back()["start"], kNow - 10 - 2999);

  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('newest', 'work', ?1, ?2)",
      {kNow - 5, kNow - 4});
  const json capped = ok("sessions", {{"from", "2023-11-14"}, {"to", "2023-11-14"}});
  ASSERT_EQ(capped.size(), 3000u) << "one past the bound leaves the oldest out";
  EXPECT_EQ(capped.front()["start"], kNow - 5);
  EXPECT_EQ(capped.back()["start"], kNow - 10 - 2998);
}

// A day's listing holds the session that starts at its midnight, not the one
// that starts at the next.
TEST_F(Bounds, SessionListingFromMidnightToTheNext) {
  const int64_t midnight = 1'699'920'000;  // 2023-11-14 00:00 UTC
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('eve', 'work', ?1, ?2)",
      {midnight - 1, midnight + 10});
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('first', 'work', ?1, ?2)",
      {midnight, midnight + 10});
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('last', 'work', ?1, ?2)",
      {midnight + 86399, midnight + 86400});
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('next', 'work', ?1, ?2)",
      {midnight + 86400, midnight + 86410});
  const json rows = ok("sessions", {{"from", "2023-11-14"}, {"to", "2023-11-14"}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["start"], midnight + 86399);
  EXPECT_EQ(rows[1]["start"], midnight);
}

// The timeline holds what overlaps the day by at least a second: rows that
// only touch its midnights from outside are left out, whatever their table.
TEST_F(Bounds, TimelineHoldsWhatOverlapsTheDay) {
  const int64_t from = 1'699'920'000;  // 2023-11-14 00:00 UTC
  const int64_t to = from + 86400;
  for (const auto& [start, end] :
       {std::pair{from - 100, from}, {from - 100, from + 1}, {to - 1, to + 50}, {to, to + 100}}) {
    sql("INSERT INTO sessions(uid, kind, start, end) VALUES (printf('s%d', ?1), 'work', ?1, ?2)",
        {start, end});
    sql("INSERT INTO idle_log(start, end, action) VALUES (?1, ?2, 'work')", {start, end});
  }
  for (const auto& [start, end] :
       {std::pair{from - 10, from}, {from - 5, from + 5}, {to - 5, to + 5}, {to, to + 10}}) {
    sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'a.exe', 'A', "
        "'', '')",
        {start, end});
  }
  for (const int64_t at : {from - 600, from, to - 600, to}) {
    sql("INSERT INTO activity(slot, active, total) VALUES (?1, 1, 1)", {at});
  }
  for (const int64_t at : {from - 1, from, to - 1, to}) {
    sql("INSERT INTO screenshots(ts, path) VALUES (?1, printf('/s/%d.jpg', ?1))", {at});
  }
  const json t = ok("timeline", {{"day", "2023-11-14"}});
  const auto starts = [&](const char* member, const char* column) {
    std::vector<int64_t> out;
    for (const auto& row : t[member]) out.push_back(row[column].get<int64_t>());
    return out;
  };
  EXPECT_EQ(starts("sessions", "start"), (std::vector<int64_t>{from, to - 1}));
  EXPECT_EQ(starts("idle", "start"), (std::vector<int64_t>{from - 100, to - 1}));
  EXPECT_EQ(starts("apps", "start"), (std::vector<int64_t>{from - 5, to - 5}));
  EXPECT_EQ(starts("activity", "slot"), (std::vector<int64_t>{from, to - 600}));
  EXPECT_EQ(starts("shots", "ts"), (std::vector<int64_t>{from, to - 1}));
}

// A shortcut acts once per press: its release, which follows every press,
// must not undo what the press did.
TEST_F(Bounds, AShortcutActsOnItsPressOnly) {
  app::hotkeys_register();
  ASSERT_TRUE(tracker::work_start("timer"));
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Alt+S"));
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Alt+S", false));
  EXPECT_EQ(db::query_json("SELECT kind FROM sessions WHERE end IS NULL"),
            json::parse(R"([{"kind":"break"}])"));
  const bool visible = util::settings_get().mini_visible;
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Alt+M"));
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Alt+M", false));
  EXPECT_EQ(util::settings_get().mini_visible, !visible);
}

}  // namespace
}  // namespace app_test
