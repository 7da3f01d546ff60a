/*
 * Tests the db query layer against a temporary store: `query_json` turns result rows into a JSON
 * array of objects, `query_rows` maps each row through a callback using typed `Row` readers, and
 * `query_i64` takes one integer. Most tests open a `FreshStore` first, so every `db::` call in
 * them runs on that store's shared connection. Read failures return the rows read before the
 * failure rather than an error, while `execute` and `insert` return results that carry SQLite's
 * message. The later tests cover the key-value, session, activity, uid and category helpers built
 * on those calls.
 */
#include "db/query.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/categories.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace {

using nlohmann::json;
using testing_support::FreshStore;
using testing_support::must;

// Members come out sorted by name, so `b, a` is written as `{"a":2,"b":1}`. When two columns share
// a name, the later value (2) replaces the earlier one.
TEST(QueryJson, MembersSortedByNameAndLastDuplicateWins) {
  FreshStore store;
  EXPECT_EQ(util::json_text(db::query_json("SELECT 1 AS b, 2 AS a")), R"([{"a":2,"b":1}])");
  EXPECT_EQ(util::json_text(db::query_json("SELECT 1 AS x, 2 AS x")), R"([{"x":2}])");
}

TEST(QueryJson, ValuesByStorageClass) {
  FreshStore store;
  // Only integers, finite reals and text keep their value; infinity, a blob and NULL all become
  // JSON null. The invalid byte 0xFF inside the text is replaced by U+FFFD, the three bytes EF BF
  // BD.
  const json row = db::query_json("SELECT 1e999 AS inf, X'00FF' AS blob, NULL AS n, 2.5 AS r, -7 AS i, 'ok' AS t, "
                                  "CAST(X'61FF62' AS TEXT) AS bad")[0];
  EXPECT_TRUE(row["inf"].is_null());
  EXPECT_TRUE(row["blob"].is_null());
  EXPECT_TRUE(row["n"].is_null());
  EXPECT_EQ(row["r"], 2.5);
  EXPECT_EQ(row["i"], -7);
  EXPECT_EQ(row["t"], "ok");
  EXPECT_EQ(row["bad"], "a\xEF\xBF\xBD" "b");
}

TEST(QueryJson, ParametersBindAsTheirStorageClass) {
  FreshStore store;
  const std::string text = "b\xC3\xA4r";
  // `none` is an empty optional and binds NULL, the same as `std::nullopt`. `some` is 2^40 =
  // 1099511627776, past 32 bits, so it proves the bind keeps 64 bits.
  const std::optional<int64_t> none, some = int64_t{1} << 40;
  // Each argument's C++ type picks its storage class. `true` binds integer 1 and `2.0` stays real.
  // The `string_view` prefix binds just "b", and `7u` and `-3LL` bind as integers.
  const json rows = db::query_json(
      "SELECT typeof(?1) AS a, typeof(?2) AS b, ?3 AS c, ?4 AS d, typeof(?5) AS e, ?6 AS f, ?7 AS g, ?8 AS h, "
      "?9 AS i, ?10 AS j, ?11 AS k",
      {std::nullopt, none, some, true, 2.0, -1.5, text, std::string_view(text).substr(0, 1), "x", 7u, -3LL});
  EXPECT_EQ(rows, json::parse(R"([{"a":"null","b":"null","c":1099511627776,"d":1,"e":"real","f":-1.5,)"
                              R"("g":"bär","h":"b","i":"x","j":7,"k":-3}])"));
}

TEST(QueryJson, FailuresGiveWhatWasRead) {
  FreshStore store;
  // SQL that does not prepare gives an empty array, not an error.
  EXPECT_EQ(db::query_json("SELEKT nonsense"), json::array());
  EXPECT_EQ(db::query_json("SELECT ?1 AS a", {}), json::parse(R"([{"a":null}])"));  // unbound is NULL
  EXPECT_EQ(db::query_json("SELECT ?1", {1, 2}), json::array());                    // bind failure
  // A step failure after two rows keeps the two rows.
  const json rows = db::query_json(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
      "SELECT CASE WHEN i = 3 THEN json('not json') ELSE i END AS v FROM n");
  EXPECT_EQ(rows, json::parse(R"([{"v":1},{"v":2}])"));
}

// Each reader takes only its own storage classes: no truncated REAL, no
// number read as text, no text parsed as a number, as the statistics read
// their rows.
TEST(QueryRows, ReadersByStorageClass) {
  FreshStore store;
  // What each of the five readers returned for column 0 of the single row.
  struct Read {
    int64_t i64;
    std::optional<int64_t> opt_i64;
    double number;
    std::string text;
    std::optional<std::string> opt_text;
  };
  // Expected results per SQL literal. `text` is the expectation for `opt_text`; the plain `text()`
  // reader must give that value or an empty string.
  const struct {
    const char* value;
    int64_t i64;
    std::optional<int64_t> opt_i64;
    double number;
    std::optional<std::string> text;
  } cases[] = {
      {"NULL", 0, std::nullopt, 0.0, std::nullopt},
      {"-7", -7, -7, -7.0, std::nullopt},
      {"9223372036854775807", INT64_MAX, INT64_MAX, 9223372036854775807.0, std::nullopt},
      {"2.5", 0, std::nullopt, 2.5, std::nullopt},
      {"-3.0", 0, std::nullopt, -3.0, std::nullopt},
      {"1e999", 0, std::nullopt, 0.0, std::nullopt},  // infinite
      {"'12'", 0, std::nullopt, 0.0, "12"},
      {"''", 0, std::nullopt, 0.0, ""},
      {"CAST(X'61FF62' AS TEXT)", 0, std::nullopt, 0.0, "a\xEF\xBF\xBD" "b"},
      {"CAST('a' || char(0) || 'b' AS TEXT)", 0, std::nullopt, 0.0, std::string("a\0b", 3)},
      {"X'00FF'", 0, std::nullopt, 0.0, std::nullopt},
  };
  // Each case is read as a one-row `SELECT` through all five readers. For example, "-3.0" is REAL,
  // so `i64` gives 0 rather than -3, while `number` gives -3.0.
  for (const auto& c : cases) {
    const auto rows = db::query_rows(std::string("SELECT ") + c.value, {}, [](const db::Row& row) {
      return Read{row.i64(0), row.opt_i64(0), row.number(0), row.text(0), row.opt_text(0)};
    });
    ASSERT_EQ(rows.size(), 1u) << c.value;
    EXPECT_EQ(rows[0].i64, c.i64) << c.value;
    EXPECT_EQ(rows[0].opt_i64, c.opt_i64) << c.value;
    EXPECT_EQ(rows[0].number, c.number) << c.value;
    EXPECT_EQ(rows[0].text, c.text.value_or("")) << c.value;
    EXPECT_EQ(rows[0].opt_text, c.text) << c.value;
  }
  // A column past the last, or before the first, reads as NULL.
  const auto outside = db::query_rows("SELECT 5, 'x'", {}, [](const db::Row& row) {
    // Index 2 lies past the two columns and -1 lies before the first.
    return std::make_pair(row.opt_i64(2), row.opt_text(-1));
  });
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(outside[0], std::make_pair(std::optional<int64_t>(), std::optional<std::string>()));
}

TEST(QueryRows, RowsInOrderAndFailuresGiveWhatWasRead) {
  FreshStore store;
  const auto first = [](const db::Row& row) { return row.i64(0); };
  // The JSON array is bound as text, and `json_each` yields its values in array order: 3, 1, 2.
  EXPECT_EQ(db::query_rows("SELECT value FROM json_each(?1)", {"[3, 1, 2]"}, first), (std::vector<int64_t>{3, 1, 2}));
  EXPECT_TRUE(db::query_rows("SELEKT nonsense", {}, first).empty());
  EXPECT_TRUE(db::query_rows("SELECT ?1", {1, 2}, first).empty());  // bind failure
  EXPECT_TRUE(db::query_rows("-- nothing", {}, first).empty());     // no statement
  EXPECT_EQ(db::query_rows("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
                           "SELECT CASE WHEN i = 3 THEN json('not json') ELSE i END FROM n",
                           {}, first),
            (std::vector<int64_t>{1, 2}));
  // The connection is free again once the rows are back.
  EXPECT_EQ(db::query_i64("SELECT 4"), 4);
}

// `query_i64` keeps only an integer in the first column of the first row; anything else gives 0.
// SUM over no rows is NULL, giving 0, and `SELECT 42, 7` gives 42 from column 0.
TEST(QueryI64, OnlyIntegersCount) {
  FreshStore store;
  const struct {
    const char* sql;
    int64_t expected;
  } cases[] = {
      {"SELECT SUM(size) FROM screenshots", 0}, {"SELECT 2.5", 0},       {"SELECT '12'", 0},
      {"SELECT 42, 7", 42},                     {"SELECT 1 WHERE 0", 0}, {"bad sql", 0},
      {"SELECT 9223372036854775807", INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(db::query_i64(c.sql), c.expected) << c.sql;
}

// `insert` returns the new row id and `execute` returns the count of changed rows. Errors carry
// SQLite's own message.
TEST(Execute, ReportsChangesRowIdsAndErrors) {
  FreshStore store;
  auto id = db::insert("INSERT INTO kv(k, v) VALUES ('a', '1')");
  ASSERT_TRUE(id.ok());
  EXPECT_GT(*id, 0);
  auto changed = db::execute("UPDATE kv SET v = ?1", {"2"});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 1);
  auto failed = db::execute("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such table: nowhere");
  // Key 'a' already exists, so the second insert breaks kv's uniqueness and the message names
  // UNIQUE.
  auto constraint = db::insert("INSERT INTO kv(k, v) VALUES ('a', '3')");
  ASSERT_FALSE(constraint.ok());
  EXPECT_NE(constraint.error().find("UNIQUE"), std::string::npos);
}

TEST(Params, TimesBindAsIntegers) {
  FreshStore store;
  // 4e12 is beyond 32 bits, so typeof "integer" shows the full value was bound as an integer.
  const int64_t big = 4'000'000'000'000;
  EXPECT_EQ(db::query_json("SELECT typeof(?1) AS a, typeof(?2) AS b, typeof(?3) AS c, typeof(?4) AS d",
                           {big, std::optional<int64_t>{}, true, 1.5})[0],
            json::parse(R"({"a":"integer","b":"null","c":"integer","d":"real"})"));
}

TEST(Kv, GetSetReplace) {
  FreshStore store;
  EXPECT_FALSE(db::kv_get("never").has_value());
  must(db::kv_set("ui_lang", "bn"));
  EXPECT_EQ(db::kv_get("ui_lang"), "bn");
  must(db::kv_set("ui_lang", "en"));
  EXPECT_EQ(db::kv_get("ui_lang"), "en");
  // One value is stored as a blob and the other as text holding the invalid byte 0xFF; `kv_get`
  // reports neither.
  ASSERT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('n', X'05'), ('b', CAST(X'FF' AS TEXT))").ok());
  EXPECT_FALSE(db::kv_get("n").has_value());  // a blob, not text
  EXPECT_FALSE(db::kv_get("b").has_value());  // not UTF-8
}

TEST(Sessions, InsertEndAndOverlap) {
  FreshStore store;
  const int64_t now = 1'700'000'000;
  db::SessionChange open;
  // An open session: "work", started an hour before `now`, with `task_id` 4 and source "timer".
  open.rows.push_back({"work", now - 3600, std::nullopt, std::nullopt, 4, "timer"});
  const int64_t id = must(db::session_change(open));
  ASSERT_GT(id, 0);
  const json row = db::query_json("SELECT * FROM sessions WHERE id = ?1", {id})[0];
  EXPECT_TRUE(row["end"].is_null());
  EXPECT_TRUE(row["project_id"].is_null());
  EXPECT_EQ(row["task_id"], 4);
  EXPECT_EQ(row["note"], "");
  EXPECT_EQ(row["manual"], 0);
  EXPECT_EQ(row["source"], "timer");
  // An open session counts up to `now`, so 3600 seconds fall inside the day-wide window.
  EXPECT_EQ(db::kind_seconds("work", now - 86400, now + 86400, now), 3600);
  db::SessionChange old;
  old.rows.push_back({"work", now - 90000, now - 88000, std::nullopt, std::nullopt, "manual"});
  must(db::session_change(old));
  EXPECT_EQ(db::kind_seconds("work", now - 86400, now + 86400, now), 3600);  // ended before `from`
  // The old session ran from now-90000 to now-88000; the window from now-89000 to now-88500 lies
  // inside it, giving 500.
  EXPECT_EQ(db::kind_seconds("work", now - 89000, now - 88500, now), 500);   // clipped at both ends
  EXPECT_EQ(db::kind_seconds("break", now - 86400, now, now), 0);
  db::SessionChange end;
  end.ending = id;
  end.end = now - 7200;  // before its start: length zero
  must(db::session_change(end));
  // An end before the start is stored as a length of zero, not a negative one.
  EXPECT_EQ(db::query_i64("SELECT end - start FROM sessions WHERE id = ?1", {id}), 0);
  db::usage_end(12345, now);  // missing row: nothing happens
}

TEST(Activity, PercentOfSlots) {
  FreshStore store;
  EXPECT_FALSE(db::activity_percent(0, 10'000).has_value());
  // Each row is a slot start followed by two counts. The percent is the sum of the first count
  // over the sum of the second, truncated, over slots from `from` up to but not including `to`.
  // For 600..1200, only slot 600 is included: 30 of 120 gives 25.
  ASSERT_TRUE(db::execute("INSERT INTO activity VALUES (600, 30, 120), (1200, 1, 3), (1800, 5, 0)").ok());
  EXPECT_EQ(db::activity_percent(600, 1200), 25);
  EXPECT_EQ(db::activity_percent(1200, 1800), 33);
  EXPECT_FALSE(db::activity_percent(1800, 2400).has_value());  // total 0
  EXPECT_EQ(db::activity_percent(0, 10'000), 29);               // 36 of 123
  ASSERT_TRUE(db::execute("INSERT INTO activity VALUES (3000, 500, 100), (3600, -5, 100)").ok());
  // 500 of 100 is capped at 100, and the next case's -5 of 100 is raised to 0.
  EXPECT_EQ(db::activity_percent(3000, 3600), 100);
  EXPECT_EQ(db::activity_percent(3600, 4200), 0);
  ASSERT_TRUE(db::execute("INSERT INTO activity VALUES (4200, 1.5, 100)").ok());
  EXPECT_FALSE(db::activity_percent(4200, 4800).has_value());  // a REAL sum
}

// 100 fresh uids, each exactly 24 lower-case hex digits and all distinct; no store is needed.
TEST(Uid, TwentyFourLowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uid = db::uid_new();
    ASSERT_EQ(uid.size(), 24u);
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << uid;
    seen.insert(uid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Categories, LookupOrder) {
  FreshStore store;
  // These four rules join the ones the fresh store already holds; the cases below rely on both.
  ASSERT_TRUE(db::execute("INSERT INTO app_rules VALUES ('a.b.example.com', 'distracting'), "
                          "('example.com', 'productive'), ('b.example.com', 'neutral'), "
                          "('firefox.exe', 'distracting')").ok());
  // A site's whole host is tried first, then its last two labels, then the lower-cased executable,
  // and otherwise the answer is "neutral". So "x.y.example.com" skips "b.example.com" and matches
  // "example.com".
  const struct {
    const char* exe;
    const char* site;
    const char* expected;
  } cases[] = {
      {"chrome.exe", "", "neutral"},                        // no rule at all
      {"CODE.EXE", "", "productive"},                       // lower-cased executable
      {"chrome.exe", "mail.google.com", "neutral"},         // exact three-label host
      {"chrome.exe", "docs.google.com", "productive"},      // its sibling, classed differently
      {"chrome.exe", "music.youtube.com", "distracting"},   // three labels fall back to two
      {"chrome.exe", "x.y.example.com", "productive"},      // four labels: whole, then last two only
      {"chrome.exe", "a.b.example.com", "distracting"},
      {"firefox.exe", "unknown.org", "distracting"},        // two labels without a rule: the exe rule
      {"firefox.exe", "github.com", "productive"},          // a site rule wins over the exe rule
      {"chrome.exe", "GitHub.com", "neutral"},              // sites are not lower-cased
      {"chrome.exe", "..", "neutral"},                      // empty labels count
  };
  for (const auto& c : cases) EXPECT_EQ(db::app_category(c.exe, c.site), c.expected) << c.exe << " " << c.site;
}

}  // namespace
