// Projects, tasks and the session listing, as the pages call them.
#include <limits>
#include <optional>

#include "app_fixture.h"
#include "db/query.h"

namespace app_test {
namespace {

using nlohmann::json;

class Records : public AppTest {};

TEST_F(Records, ProjectSaveReadsMembersLeniently) {
  const int64_t a = ok("project_save", {{"p", {{"name", "  Alpha  "}, {"client", " ACME "}}}});
  const int64_t b = ok("project_save", {{"p", {{"name", "Beta"}, {"rate", "12"}, {"color", ""}}}});
  const int64_t c = ok("project_save", {{"p", {{"name", "Gamma"}, {"rate", 42.5}, {"id", 1.0}}}});
  EXPECT_EQ(c, 3) << "a number with a fraction is no id: a new project";
  const json rows = db::query_json("SELECT id, name, client, rate, color, archived FROM projects ORDER BY id");
  EXPECT_EQ(rows, json::parse(R"([
    {"id":1,"name":"Alpha","client":"ACME","rate":0.0,"color":"#6366f1","archived":0},
    {"id":2,"name":"Beta","client":"","rate":0.0,"color":"","archived":0},
    {"id":3,"name":"Gamma","client":"","rate":42.5,"color":"#6366f1","archived":0}])"));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE length(uid) = 24 AND created = 1700000000"), 3);

  // A blank name is refused, also for an existing project, and changes nothing.
  EXPECT_EQ(err("project_save", {{"p", {{"id", 1}, {"name", "  "}}}}), "project.name");
  EXPECT_EQ(err("project_save", {{"p", json::array()}}), "project.name");
  EXPECT_EQ(db::query_json("SELECT name FROM projects WHERE id = 1")[0]["name"], "Alpha");

  // An update writes every field, archived included; an unknown id still answers that id.
  EXPECT_EQ(ok("project_save", {{"p", {{"id", 1}, {"name", "A2"}, {"archived", true}, {"color", "#112233"}}}}), 1);
  EXPECT_EQ(db::query_json("SELECT name, archived, color FROM projects WHERE id = 1")[0],
            (json{{"name", "A2"}, {"archived", 1}, {"color", "#112233"}}));
  EXPECT_EQ(ok("project_save", {{"p", {{"id", 99}, {"name", "X"}}}}), 99);
}

// A rate is 0, or in the bounds of money (its full table is the money
// test's: here each end, one past it, and what only a command is sent);
// anything else is refused before a row is written or changed, and the rate
// stays as typed, not rounded to cents.
TEST_F(Records, ProjectSaveRefusesRatesOutOfBounds) {
  const int64_t id = ok("project_save", {{"p", {{"name", "Kept"}, {"rate", 7.5}}}});
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    json rate;
    std::optional<double> stored;  // nothing: refused
  } cases[] = {
      {0.285, 0.285},   {0.0, 0.0},           {-0.0, 0.0},
      {0.0001, 0.0001}, {1500000, 1500000.0}, {1000000000, 1e9},
      {0.00009999, {}}, {1000000000.01, {}},  {-5, {}},
      {inf, {}},        {"12", 0.0},          {nullptr, 0.0},
  };
  for (const auto& c : cases) {
    const std::string label = c.rate.dump();
    if (c.stored) {
      const int64_t added = ok("project_save", {{"p", {{"name", "N"}, {"rate", c.rate}}}});
      EXPECT_EQ(db::query_json("SELECT rate FROM projects WHERE id = ?1", {added})[0]["rate"], *c.stored) << label;
      ok("project_save", {{"p", {{"id", id}, {"name", "Kept"}, {"rate", c.rate}}}});
      EXPECT_EQ(db::query_json("SELECT rate FROM projects WHERE id = ?1", {id})[0]["rate"], *c.stored) << label;
      ok("project_save", {{"p", {{"id", id}, {"name", "Kept"}, {"rate", 7.5}}}});
      continue;
    }
    const int64_t before = db::query_i64("SELECT COUNT(*) FROM projects");
    EXPECT_EQ(err("project_save", {{"p", {{"name", "N"}, {"rate", c.rate}}}}), "rate.range") << label;
    EXPECT_EQ(err("project_save", {{"p", {{"id", id}, {"name", "Changed"}, {"rate", c.rate}}}}), "rate.range")
        << label;
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects"), before) << label;
    EXPECT_EQ(db::query_json("SELECT name, rate FROM projects WHERE id = ?1", {id})[0],
              (json{{"name", "Kept"}, {"rate", 7.5}}))
        << label;
  }
}

TEST_F(Records, ProjectListingCountsWorkAndHidesArchived) {
  ok("project_save", {{"p", {{"name", "beta"}}}});   // 1
  ok("project_save", {{"p", {{"name", "Alpha"}}}});  // 2
  ok("project_save", {{"p", {{"name", "Old"}}}});    // 3
  ok("project_save", {{"p", {{"id", 3}, {"name", "Old"}, {"archived", true}}}});
  const int64_t now = 1'700'000'000;
  const int64_t midnight = 1'699'920'000;  // 2023-11-14 00:00 UTC
  sql("INSERT INTO sessions(uid, kind, start, end, project_id) VALUES ('u1', 'work', ?1, ?2, 1)",
              {midnight - 3600, midnight + 600});  // 1 h 10 m, 10 m of it today
  sql("INSERT INTO sessions(uid, kind, start, end, project_id) VALUES ('u2', 'break', ?1, ?2, 1)",
              {midnight + 700, midnight + 800});
  sql("INSERT INTO sessions(uid, kind, start, project_id) VALUES ('u3', 'work', ?1, 1)", {now - 100});

  const json rows = ok("projects");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "Alpha");  // names without regard to case
  EXPECT_EQ(rows[0]["total"], nullptr);
  EXPECT_EQ(rows[0]["today"], nullptr);
  EXPECT_EQ(rows[1]["name"], "beta");
  EXPECT_EQ(rows[1]["total"], 4200 + 100);
  EXPECT_EQ(rows[1]["today"], 600 + 100);
  EXPECT_TRUE(rows[1].contains("uid") && rows[1].contains("rate") && rows[1].contains("created"));

  const json all = ok("projects", {{"all", true}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["name"], "Old");  // archived last
  EXPECT_EQ(ok("projects", {{"all", nullptr}}).size(), 2u);
}

// A stored rate nothing can bill (as another program or an old backup may
// leave it: text, an infinity, out of bounds) is marked and its time earns no
// figure, never 0.00; a rate of 0 earns 0.
TEST_F(Records, ProjectListingGivesTimeAtARateThatCannotBeBilledNoFigure) {
  const struct {
    const char* rate;  // as SQL
    bool billable;
    std::optional<double> earned;  // of 1 h 30 m
  } cases[] = {
      {"22.5", true, 33.75},  {"0", true, 0.0},     {"'twelve'", false, {}},
      {"x'3132'", false, {}}, {"9e999", false, {}}, {"-9e999", false, {}},
      {"-5", false, {}},      {"1e12", false, {}},  {"0.00001", false, {}},
  };
  int64_t id = 0;
  for (const auto& c : cases) {
    ++id;
    sql("INSERT INTO projects(id, uid, name, rate, created) VALUES (?1, ?2, ?3, " +
            std::string(c.rate) + ", 0)",
        {id, "p" + std::to_string(id), "P" + std::to_string(id)});
    sql("INSERT INTO sessions(uid, kind, start, end, project_id) VALUES (?1, 'work', ?2, ?3, ?4)",
        {"s" + std::to_string(id), kNow - 7200, kNow - 1800, id});
  }
  // Without time, even a rate that cannot be billed owes nothing.
  sql("INSERT INTO projects(id, uid, name, rate, created) VALUES (99, 'i', 'Idle', 'ten', 0)");

  json by_name = json::object();
  for (const json& p : ok("projects")) by_name[p["name"].get<std::string>()] = p;
  id = 0;
  for (const auto& c : cases) {
    const json& row = by_name["P" + std::to_string(++id)];
    EXPECT_EQ(row["total"], 5400) << c.rate;
    EXPECT_EQ(row["billable"], c.billable) << c.rate;
    EXPECT_EQ(row["earned"], c.earned ? json(*c.earned) : json(nullptr)) << c.rate;
  }
  EXPECT_EQ(by_name["Idle"]["billable"], false);
  EXPECT_EQ(by_name["Idle"]["earned"], 0.0);
}

TEST_F(Records, TasksSaveAndList) {
  sql("INSERT INTO projects(id, uid, name, created) VALUES (5, 'p5', 'Five', 1)");
  EXPECT_EQ(err("task_save", {{"t", {{"name", " "}}}}), "task.name");
  const int64_t t1 = ok("task_save", {{"t", {{"name", "x"}, {"done", true}, {"project_id", 5}}}});
  const int64_t t2 = ok("task_save", {{"t", {{"name", "y"}, {"project_id", 5}}}});
  const int64_t t3 = ok("task_save", {{"t", {{"name", "free"}, {"project_id", "5"}}}});
  EXPECT_EQ(db::query_i64("SELECT done FROM tasks WHERE id = ?1", {t1}), 0) << "done is not written on insert";

  // An empty name keeps the stored one; done is written on update.
  EXPECT_EQ(ok("task_save", {{"t", {{"id", t1}, {"name", ""}, {"done", true}}}}), t1);
  EXPECT_EQ(db::query_json("SELECT name, done FROM tasks WHERE id = ?1", {t1})[0], (json{{"name", "x"}, {"done", 1}}));

  const json of5 = ok("tasks", {{"projectId", 5}});
  ASSERT_EQ(of5.size(), 2u);
  EXPECT_EQ(of5[0]["id"], t2);  // open tasks first, newest first
  EXPECT_EQ(of5[1]["id"], t1);
  const json loose = ok("tasks");
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_EQ(loose[0]["id"], t3);
  EXPECT_EQ(ok("tasks", {{"projectId", nullptr}}), loose);
}

// A page may still show a project or task that a restore, or another page,
// has removed since: saving against it is refused, and nothing is written.
TEST_F(Records, SavesNamingARemovedProjectOrTaskAreRefused) {
  const int64_t p = ok("project_save", {{"p", {{"name", "Kept"}}}});
  const int64_t t = ok("task_save", {{"t", {{"name", "kept"}, {"project_id", p}}}});
  const struct {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"task_save", {{"t", {{"name", "orphan"}, {"project_id", 99}}}}, "project.missing"},
      {"task_save", {{"t", {{"id", 77}, {"done", true}}}}, "task.missing"},
      {"session_save", {{"s", {{"start", 1000}, {"end", 2000}, {"project_id", 99}}}}, "project.missing"},
      {"session_save", {{"s", {{"start", 1000}, {"end", 2000}, {"project_id", p}, {"task_id", 77}}}}, "task.missing"},
      {"session_save", {{"s", {{"start", 1000}, {"end", 2000}, {"task_id", 77}}}}, "task.missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.args.dump();
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM tasks"), 1);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 0);

  // Existing ids, and none at all, are saved as before.
  EXPECT_GT(ok("session_save", {{"s", {{"start", 1000}, {"end", 2000}, {"project_id", p}, {"task_id", t}}}}), 0);
  EXPECT_GT(ok("session_save", {{"s", {{"start", 3000}, {"end", 4000}, {"project_id", nullptr}}}}), 0);
  EXPECT_GT(ok("task_save", {{"t", {{"name", "loose"}}}}), 0);
  EXPECT_EQ(ok("task_save", {{"t", {{"id", t}, {"done", true}}}}), t);

  // An existing session moved onto a project that is gone keeps its old one.
  const int64_t s = db::query_i64("SELECT id FROM sessions WHERE project_id = ?1", {p});
  EXPECT_EQ(err("session_save", {{"s", {{"id", s}, {"start", 1000}, {"end", 2000}, {"project_id", 99}}}}),
            "project.missing");
  EXPECT_EQ(db::query_i64("SELECT project_id FROM sessions WHERE id = ?1", {s}), p);

  // After the project is deleted, its tasks are gone too.
  ok("project_delete", {{"id", p}});
  EXPECT_EQ(err("task_save", {{"t", {{"name", "late"}, {"project_id", p}}}}), "project.missing");
  EXPECT_EQ(err("task_save", {{"t", {{"id", t}, {"done", false}}}}), "task.missing");
}

TEST_F(Records, SessionListingNewestFirstWithRunningTime) {
  const int64_t now = 1'700'000'000;
  // Project and task ids that differ, and a task whose id is the project's,
  // so that a listing joining either on the other's id shows the wrong name.
  ok("project_save", {{"p", {{"name", "Other"}}}});
  const int64_t p = ok("project_save", {{"p", {{"name", "P"}, {"color", "#abcdef"}}}});
  sql("INSERT INTO tasks(id, uid, project_id, name, created) VALUES (?1, 'tp', ?1, 'not it', 1)",
      {p});
  sql("INSERT INTO tasks(id, uid, project_id, name, created) VALUES (9, 't9', ?1, 'T', 1)", {p});
  sql("INSERT INTO sessions(uid, kind, start, end, project_id, task_id, note) "
      "VALUES ('a', 'work', ?1, ?2, ?3, 9, 'n')",
      {now - 7200, now - 3600, p});
  sql("INSERT INTO sessions(uid, kind, start) VALUES ('b', 'break', ?1)", {now - 60});
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('c', 'work', ?1, ?2)", {now - 200'000, now - 199'000});
  const json rows = ok("sessions", {{"from", "2023-11-14"}, {"to", "2023-11-14"}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["kind"], "break");
  EXPECT_EQ(rows[0]["secs"], 60);
  EXPECT_EQ(rows[0]["end"], nullptr);
  EXPECT_EQ(rows[1]["project"], "P");
  EXPECT_EQ(rows[1]["color"], "#abcdef");
  EXPECT_EQ(rows[1]["secs"], 3600);
  EXPECT_EQ(rows[1]["project_id"], p);
  EXPECT_EQ(rows[1]["task_id"], 9);
  EXPECT_EQ(rows[1]["task"], "T");
  EXPECT_EQ(rows[0]["task"], nullptr);
  // A from text that is no date (month 13) starts the range at today.
  EXPECT_EQ(ok("sessions", {{"from", "2023-13-01"}, {"to", "2023-11-14"}}).size(), 2u);
  EXPECT_EQ(ok("sessions", {{"from", "2023-11-12"}, {"to", "2023-11-14"}}).size(), 3u);
}

// Rows of `count` one-second work sessions, one a second back from `last`.
void sessions_before(int64_t last, int count) {
  sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
      "INSERT INTO sessions(uid, kind, start, end) "
      "SELECT printf('s%d', i), 'work', ?1 - i, ?1 - i + 1 FROM n",
      {last, int64_t{count}});
}

// The listing answers at most 3000 sessions, the newest ones.
TEST_F(Records, SessionListingHoldsAtMostThreeThousandNewestFirst) {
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
TEST_F(Records, SessionListingFromMidnightToTheNext) {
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

}  // namespace
}  // namespace app_test
