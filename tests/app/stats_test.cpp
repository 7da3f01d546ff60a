// The statistics commands: timeline, goals, heat map and the rules.
#include "app_fixture.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

using nlohmann::json;

// Every row in this file is placed at an offset from this midnight, so the timeline's day runs
// from kDay to kDay + 86400.
constexpr int64_t kDay = 1'699'920'000;  // 2023-11-14 00:00 UTC

// Adds nothing to AppTest: each test seeds rows with sql and drives the commands through the
// fixture's ok and err helpers.
class StatsCommands : public AppTest {};

TEST_F(StatsCommands, TimelineClipsSessionsAndLeavesOutShortStretches) {
  // Starts 600 s before midnight and ends 600 s after, so the timeline must clip its start to
  // kDay.
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('a', 'work', ?1, ?2)",
      {kDay - 600, kDay + 600});
  // No end column: the session is still running, and the timeline reports kNow as its end.
  sql("INSERT INTO sessions(uid, kind, start) VALUES ('b', 'work', ?1)", {kNow - 100});
  // Three stretches of 10 s, 4 s and 5 s: the 4-second one is dropped while the 5-second one
  // stays, so the cut lies between 4 and 5 seconds.
  sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'code.exe', "
      "'Code', 't', '')",
      {kDay + 10, kDay + 20});
  sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'chrome.exe', "
      "'Chrome', 't', "
      "'youtube.com')",
      {kDay + 30, kDay + 34});
  sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'x.exe', 'X', 't', "
      "'')",
      {kDay + 40, kDay + 45});
  const json t = ok("timeline", {{"day", "2023-11-14"}});
  EXPECT_EQ(t["from"], kDay);
  EXPECT_EQ(t["to"], kDay + 86400);
  ASSERT_EQ(t["sessions"].size(), 2u);
  EXPECT_EQ(t["sessions"][0]["start"], kDay);
  EXPECT_EQ(t["sessions"][1]["end"], kNow) << "a running session ends at now";
  ASSERT_EQ(t["apps"].size(), 2u) << "a 4-second stretch is not listed";
  EXPECT_EQ(t["apps"][0]["category"], "productive");
  EXPECT_EQ(t["apps"][1]["category"], "neutral");
  // With no rows of these kinds in the day, each member is an empty array rather than missing or
  // null.
  for (const char* key : {"idle", "activity", "shots"}) EXPECT_EQ(t[key], json::array()) << key;
}

// Rows stored before hold chrome.exe, as do the rules: the list shows the
// executable the user has beside it, and the rule still applies by the exe.
TEST_F(StatsCommands, AppsShowTheExecutableTheUserHasBesideTheStoredExe) {
  // 100 s for chrome.exe, then 50 s for xterm. These become the secs of each entry and the
  // per-category totals checked below.
  sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'chrome.exe', "
      "'Chromium', 't', '')",
      {kDay + 10, kDay + 110});
  sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'xterm', 'XTerm', "
      "'t', '')",
      {kDay + 200, kDay + 250});
  ok("rule_set", {{"name", "chrome.exe"}, {"category", "distracting"}});
  // Only chrome.exe gets an image file, so its entry shows "chromium" while xterm, with none set,
  // shows its own exe as the file.
  store_.system().set_image_file("chrome.exe", "chromium");
  const json a = ok("apps", {{"from", "2023-11-14"}, {"to", "2023-11-14"}});
  EXPECT_EQ(a["apps"], json::parse(R"([
    {"category": "distracting", "exe": "chrome.exe", "file": "chromium", "name": "Chromium", "secs": 100},
    {"category": "neutral", "exe": "xterm", "file": "xterm", "name": "XTerm", "secs": 50}])"));
  EXPECT_EQ(a["categories"], json::parse(R"({"distracting": 100, "neutral": 50})"));
}

// The badge list has a fixed order: index 0 is first_hour, 10 is deep_work and 13 is focused_day.
TEST_F(StatsCommands, GoalsOnAFreshDatabaseAndWithPomos) {
  const json g = ok("goals");
  EXPECT_EQ(g["streak"], 0);
  EXPECT_EQ(g["best"], 0);
  EXPECT_EQ(g["pomos"], 0);
  ASSERT_EQ(g["badges"].size(), 14u);
  EXPECT_EQ(g["badges"][0], (json{{"id", "first_hour"}, {"earned", nullptr}}));
  EXPECT_EQ(g["badges"][13]["id"], "focused_day");
  // A leading plus still reads as 12, while "12a" below, with trailing characters, is taken as 0
  // instead of a partial number.
  must(db::kv_set("pomos", "+12"));
  sql("INSERT INTO badges(id, earned) VALUES ('deep_work', 1234)");
  const json again = ok("goals");
  EXPECT_EQ(again["pomos"], 12);
  EXPECT_EQ(again["badges"][10], (json{{"id", "deep_work"}, {"earned", 1234}}));
  must(db::kv_set("pomos", "12a"));
  EXPECT_EQ(ok("goals")["pomos"], 0);
}

TEST_F(StatsCommands, HeatmapCountsWorkOnItsStartDate) {
  // 1200 s of work across midnight is counted whole on 2023-11-13, its start date, and not split
  // between the two days. The break session adds nothing.
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('a', 'work', ?1, ?2)",
      {kDay - 600, kDay + 600});
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('b', 'break', ?1, ?2)",
      {kDay + 1000, kDay + 2000});
  testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 0; }));
  const json h = ok("heatmap", {{"year", 2023}});
  EXPECT_EQ(h["year"], 2023);
  EXPECT_EQ(h["days"], (json{{"2023-11-13", 1200}}));
  EXPECT_EQ(h["goal"], 0);
  EXPECT_TRUE(h.contains("streak") && h.contains("best_streak"));
}

// A range of two days, its first and last day apart: each end is taken as
// the end it names.
TEST_F(StatsCommands, RangeAndAppsTakeTheirFirstAndLastDay) {
  // Each day gets a 1800 s session from 01:00 to 01:30 and 100 s of app use. The range sums them
  // to 3600 work seconds, all in hour 1, and the apps to 200 s. Both sessions have no project and
  // fall into one projects entry.
  for (const int64_t day : {kDay - 86400, kDay}) {
    sql("INSERT INTO sessions(uid, kind, start, end) VALUES (printf('s%d', ?1), 'work', ?1, ?2)",
        {day + 3600, day + 5400});
    sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'code.exe', "
        "'Code', 't', '')",
        {day + 3600, day + 3700});
  }
  const json range = ok("stats_range", {{"from", "2023-11-13"}, {"to", "2023-11-14"}});
  ASSERT_EQ(range["days"].size(), 2u);
  EXPECT_EQ(range["days"][0]["day"], "2023-11-13");
  EXPECT_EQ(range["days"][1]["day"], "2023-11-14");
  EXPECT_EQ(range["total"]["work"], 3600);
  EXPECT_EQ(range["hours"][1], 3600);
  ASSERT_EQ(range["projects"].size(), 1u);
  EXPECT_EQ(range["projects"][0]["secs"], 3600);
  const json apps = ok("apps", {{"from", "2023-11-13"}, {"to", "2023-11-14"}});
  ASSERT_EQ(apps["apps"].size(), 1u);
  EXPECT_EQ(apps["apps"][0]["secs"], 200);
}

// The current run of goal days and the best one differ here (1 and 3), and
// the goal is not 0, so that each figure shows under its own name.
TEST_F(StatsCommands, GoalsAndHeatmapTellTheCurrentStreakFromTheBest) {
  // A goal of 60 minutes is reported in seconds as 3600. Each session below lasts exactly 3600 s,
  // so every listed day meets it.
  testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 60; }));
  // Days kDay-10, -9 and -8 make a run of 3 that ends long ago. kDay alone is the current run of
  // 1.
  for (const int64_t day : {kDay - 10 * 86400, kDay - 9 * 86400, kDay - 8 * 86400, kDay}) {
    sql("INSERT INTO sessions(uid, kind, start, end) VALUES (printf('s%d', ?1), 'work', ?1, ?2)",
        {day + 3600, day + 7200});
  }
  const json g = ok("goals");
  EXPECT_EQ(g["streak"], 1);
  EXPECT_EQ(g["best"], 3);
  const json h = ok("heatmap", {{"year", 2023}});
  EXPECT_EQ(h["streak"], 1);
  EXPECT_EQ(h["best_streak"], 3);
  EXPECT_EQ(h["goal"], 3600);
  EXPECT_EQ(h["days"].size(), 4u);
}

TEST_F(StatsCommands, RuleSetCleansTheNameAndChecksTheCategory) {
  // Surrounding spaces, including the non-breaking one, are trimmed and the name is lower-cased,
  // so the rule is stored under myapp.exe.
  EXPECT_EQ(ok("rule_set", {{"name", "  MyApp.EXE \u00a0"}, {"category", "productive"}}), nullptr);
  EXPECT_EQ(
      db::query_json("SELECT category FROM app_rules WHERE name = 'myapp.exe'")[0]["category"],
      "productive");
  // Setting the same name again replaces its category rather than adding a second row.
  ok("rule_set", {{"name", "myapp.exe"}, {"category", "distracting"}});
  EXPECT_EQ(
      db::query_json("SELECT category FROM app_rules WHERE name = 'myapp.exe'")[0]["category"],
      "distracting");
  // Categories are matched exactly, so a capitalised or empty one is refused, as is a name that is
  // only whitespace.
  EXPECT_EQ(err("rule_set", {{"name", "x"}, {"category", "Productive"}}), "bad rule");
  EXPECT_EQ(err("rule_set", {{"name", "x"}, {"category", ""}}), "bad rule");
  EXPECT_EQ(err("rule_set", {{"name", " \t "}, {"category", "neutral"}}), "bad rule");
  const json rules = ok("rules");
  // A category order puts "distracting" ahead of "neutral" and "productive".
  EXPECT_EQ(rules[0]["category"], "distracting");  // by category, then name
  EXPECT_EQ(rules.size(), 44u);
}

// The timeline holds what overlaps the day by at least a second: rows that
// only touch its midnights from outside are left out, whatever their table.
TEST_F(StatsCommands, TimelineHoldsWhatOverlapsTheDay) {
  const int64_t from = 1'699'920'000;  // 2023-11-14 00:00 UTC
  const int64_t to = from + 86400;
  // Per pair: touching midnight from before (out), overlapping by 1 s (in), overlapping the next
  // midnight (in), starting at it (out).
  for (const auto& [start, end] :
       {std::pair{from - 100, from}, {from - 100, from + 1}, {to - 1, to + 50}, {to, to + 100}}) {
    sql("INSERT INTO sessions(uid, kind, start, end) VALUES (printf('s%d', ?1), 'work', ?1, ?2)",
        {start, end});
    sql("INSERT INTO idle_log(start, end, action) VALUES (?1, ?2, 'work')", {start, end});
  }
  // The same pattern with 5 s and 10 s stretches: only the two that cross a midnight are kept.
  for (const auto& [start, end] :
       {std::pair{from - 10, from}, {from - 5, from + 5}, {to - 5, to + 5}, {to, to + 10}}) {
    sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'a.exe', 'A', "
        "'', '')",
        {start, end});
  }
  // Slots and shot times are single instants, kept only when from <= t < to: from-600 and from-1
  // fall before the day, and to falls after it.
  for (const int64_t at : {from - 600, from, to - 600, to}) {
    sql("INSERT INTO activity(slot, active, total) VALUES (?1, 1, 1)", {at});
  }
  for (const int64_t at : {from - 1, from, to - 1, to}) {
    sql("INSERT INTO screenshots(ts, path) VALUES (?1, printf('/s/%d.jpg', ?1))", {at});
  }
  const json t = ok("timeline", {{"day", "2023-11-14"}});
  // Collects one column from each row of a timeline member, in the order the command returned
  // them.
  const auto starts = [&](const char* member, const char* column) {
    std::vector<int64_t> out;
    for (const auto& row : t[member]) out.push_back(row[column].get<int64_t>());
    return out;
  };
  // Sessions are clipped to the day, so the one that began at from-100 starts at from. Idle rows
  // keep their stored start, from-100.
  EXPECT_EQ(starts("sessions", "start"), (std::vector<int64_t>{from, to - 1}));
  EXPECT_EQ(starts("idle", "start"), (std::vector<int64_t>{from - 100, to - 1}));
  EXPECT_EQ(starts("apps", "start"), (std::vector<int64_t>{from - 5, to - 5}));
  EXPECT_EQ(starts("activity", "slot"), (std::vector<int64_t>{from, to - 600}));
  EXPECT_EQ(starts("shots", "ts"), (std::vector<int64_t>{from, to - 1}));
}

// Each session names its own project and task: the project's id is not the
// task's, nor the session's, so a join on the wrong column names another row.
TEST_F(StatsCommands, TimelineNamesEachSessionsProjectAndTask) {
  // Ids are crossed on purpose: task 1 belongs to project 2, so session 5 must show Wild and
  // Draft. A join on the wrong id would name Acme.
  sql("INSERT INTO projects(id, uid, name, color, created) VALUES (1, 'p1', 'Acme', '#111111', 0), "
      "(2, 'p2', 'Wild', '#222222', 0)");
  sql("INSERT INTO tasks(id, uid, project_id, name, created) VALUES (1, 't1', 2, 'Draft', 0), "
      "(2, 't2', 1, 'Review', 0)");
  sql("INSERT INTO sessions(id, uid, kind, start, end, project_id, task_id, note, source) VALUES "
      "(5, 'a', 'work', ?1, ?2, 2, 1, 'first', 'timer'), "
      "(6, 'b', 'work', ?2, ?3, 1, NULL, '', 'manual'), "
      "(7, 'c', 'break', ?3, ?4, NULL, NULL, '', 'timer')",
      {kDay + 3600, kDay + 7200, kDay + 9000, kDay + 9600});
  const json t = ok("timeline", {{"day", "2023-11-14"}});
  // Session 6 has a project but no task, so its task is null. The break has neither, so its
  // project, color and task are all null.
  EXPECT_EQ(t["sessions"], json::parse(R"([
    {"id": 5, "kind": "work", "start": 1699923600, "end": 1699927200, "note": "first", "source": "timer",
     "project": "Wild", "color": "#222222", "task": "Draft"},
    {"id": 6, "kind": "work", "start": 1699927200, "end": 1699929000, "note": "", "source": "manual",
     "project": "Acme", "color": "#111111", "task": null},
    {"id": 7, "kind": "break", "start": 1699929000, "end": 1699929600, "note": "", "source": "timer",
     "project": null, "color": null, "task": null}])"));
}

}  // namespace
}  // namespace app_test
