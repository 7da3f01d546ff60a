// A database file from elsewhere, checked before it may become tracker.db:
// which schemas are ours, what the integrity check finds, the deadline.
#include "db/check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/shape.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class CheckTest : public ::testing::Test {
 protected:
  // A file of our schema (in rollback journal mode, as a restored copy is
  // checked), changed by the statements; a file of theirs alone when `alone`.
  fs::path database(const std::string& statements, bool alone = false) {
    const fs::path path = dir_.path() / ("copy-" + std::to_string(++serial_) + ".db");
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const std::string all = std::string(alone ? "" : db::kSchema) + ";" + statements + "; PRAGMA journal_mode = DELETE";
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, all.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(raw);
    return path;
  }

  // What the first check answers: "ok", or its error.
  static std::string checked(const fs::path& path) {
    auto db = db::CheckConnection::open(path);
    if (!db) return db.error();
    auto sound = db::sound_and_ours(*db);
    return sound ? "ok" : sound.error();
  }

  testing_support::TempDir dir_;
  int serial_ = 0;
};

// An SQL text that gives one of our tables one more column, written as the
// CREATE statement's own last column (SQLite's ALTER refuses some of them).
std::string with_column(const std::string& table, std::string column) {
  for (size_t at = column.find('\''); at != std::string::npos; at = column.find('\'', at + 2))
    column.insert(at, 1, '\'');
  return "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = rtrim(substr(sql, 1, length(sql) - 1)) || ', " +
         column + ")' WHERE type = 'table' AND name = '" + table + "'; PRAGMA writable_schema = RESET";
}

// Every database here opens and reads; each would run code of its own on
// the program's writes, or refuse rows the program writes.
TEST_F(CheckTest, SchemasThatAreNotOursAreUnfit) {
  struct Case {
    const char* name;
    std::string statements;
    bool alone = false;
  };
  const std::vector<Case> cases = {
      {"wiping trigger",
       "CREATE TRIGGER wipe AFTER INSERT ON sessions BEGIN DELETE FROM sessions; END"},
      {"endless trigger",
       "CREATE TRIGGER spin AFTER UPDATE ON sessions BEGIN SELECT count(*) FROM "
       "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c); END"},
      {"sessions a view", "DROP TABLE sessions; CREATE VIEW sessions AS SELECT * FROM projects"},
      {"another view", "CREATE VIEW v AS SELECT 1"},
      {"a column missing", "ALTER TABLE sessions DROP COLUMN source"},
      // Every column there, but rows the tracker writes would be refused.
      {"sessions that must have an end",
       "DROP TABLE sessions; CREATE TABLE sessions (id INTEGER PRIMARY KEY, uid TEXT NOT NULL, "
       "kind TEXT NOT NULL, start INTEGER NOT NULL, end INTEGER, project_id INTEGER, task_id "
       "INTEGER, "
       "note TEXT NOT NULL DEFAULT '', manual INTEGER NOT NULL DEFAULT 0, "
       "source TEXT NOT NULL DEFAULT 'timer', CHECK(end IS NOT NULL))"},
      {"a default of its own",
       "DROP TABLE kv; CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL DEFAULT 'x')"},
      {"a column of its own that must be filled",
       "DROP TABLE kv; CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL, extra TEXT NOT NULL)"},
      // A default of NULL fills nothing: the rows the program writes would be refused.
      {"sessions: a column of its own NOT NULL DEFAULT NULL",
       with_column("sessions", "x TEXT NOT NULL DEFAULT NULL")},
      {"kv: a column of its own NOT NULL DEFAULT NULL",
       with_column("kv", "x TEXT NOT NULL DEFAULT NULL")},
      {"projects: a column of its own NOT NULL DEFAULT NULL",
       with_column("projects", "x TEXT NOT NULL DEFAULT NULL")},
      {"a column of its own with a check",
       "ALTER TABLE sessions ADD COLUMN tag TEXT CHECK(tag > '')"},
      {"a generated column of its own", "ALTER TABLE sessions ADD COLUMN g INTEGER AS (start * 2)"},
      {"a table constraint of its own",
       "DROP TABLE kv; CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL, CHECK(length(v) < "
       "3))"},
      {"without rowid",
       "DROP TABLE kv; CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL) WITHOUT ROWID"},
      {"a unique index of its own", "CREATE UNIQUE INDEX one_a_day ON sessions(kind)"},
      {"the same name in capitals",
       "DROP TABLE kv; CREATE TABLE KV (k TEXT PRIMARY KEY, v TEXT NOT NULL, CHECK(0))"},
      {"projects missing", "DROP TABLE projects"},
      // Shapes whose code runs only on some values: the trial's pass, the
      // user's later ones fail (a session over 17 minutes, another name).
      {"sessions: an index that fails on long sessions only",
       "CREATE INDEX ix ON sessions(CASE WHEN end - start > 1000 THEN json(uid) END)"},
      {"projects: an expression index that takes only some names",
       "CREATE INDEX ix ON projects(CASE WHEN name LIKE 'Project%' THEN 0 ELSE json(name) END)"},
      {"sessions: a partial index that takes only some notes",
       "CREATE INDEX ix ON sessions(note) WHERE CASE WHEN note IN ('', 'Note') THEN 1 ELSE "
       "json(note) END"},
      // SQLite matches table names in any case.
      {"Sessions in capitals: an index that fails on long sessions only",
       "ALTER TABLE sessions RENAME TO s_tmp; ALTER TABLE s_tmp RENAME TO Sessions; "
       "CREATE INDEX ix ON Sessions(CASE WHEN end - start > 1000 THEN json(uid) END)"},
      {"kv: an expression index that takes only some values",
       "CREATE INDEX ix ON kv(CASE WHEN v GLOB '[0-9]*' THEN 0 ELSE json(v) END)"},
      {"projects: a partial unique index",
       "CREATE UNIQUE INDEX ix ON projects(name) WHERE name <> 'Project'"},
      {"one of our index names on an expression of its own",
       "DROP INDEX idx_usage_len; CREATE INDEX idx_usage_len ON app_usage(json(exe))"},
      {"sessions: a column of its own whose default fails after a date",
       with_column("sessions",
                   "x TEXT DEFAULT (CASE WHEN unixepoch() > 1900000000 THEN json('x') END)")},
      {"kv: a column of its own with a default in parentheses",
       with_column("kv", "x INTEGER DEFAULT (0)")},
      // Every row the program writes would carry it.
      {"sessions: a column of its own with a default of a megabyte",
       "ALTER TABLE sessions ADD COLUMN pad BLOB NOT NULL DEFAULT x'" + std::string(2 << 20, '0') +
           "'"},
      {"kv: a column of its own with a text default one past the largest",
       with_column("kv", "x TEXT DEFAULT '" + std::string(255, 'a') + "'")},
      {"kv: a column of its own with a long negative default",
       with_column("kv", "x REAL DEFAULT -" + std::string(256, '9'))},
      // Foreign keys refuse to delete a project, or delete its sessions with it.
      {"a table of its own that references projects",
       "CREATE TABLE mine(p INTEGER REFERENCES projects(id))"},
      {"a table of its own with a foreign key into tasks",
       "CREATE TABLE mine(t INTEGER, FOREIGN KEY(t) REFERENCES \"Tasks\"(id))"},
      {"sessions: a column of its own that references projects, cascading",
       "ALTER TABLE sessions ADD COLUMN p INTEGER REFERENCES projects(id) ON DELETE CASCADE"},
      {"projects: a foreign key as a table constraint",
       "DROP TABLE projects; CREATE TABLE projects (id INTEGER PRIMARY KEY, uid TEXT NOT NULL, "
       "name TEXT NOT NULL, "
       "client TEXT NOT NULL DEFAULT '', rate REAL NOT NULL DEFAULT 0, color TEXT NOT NULL DEFAULT "
       "'#6366f1', "
       "archived INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL, FOREIGN KEY(id) REFERENCES "
       "kv(k))"},
      {"another program's tables", "CREATE TABLE other(x); INSERT INTO other VALUES (1)", true},
      // Every read works; only the integrity check names the NULL where ours
      // must have a value (written while the schema said otherwise).
      {"a NULL in a column that must have a value",
       "PRAGMA writable_schema = ON; "
       "UPDATE sqlite_schema SET sql = replace(sql, 'name TEXT NOT NULL', 'name TEXT') WHERE name "
       "= 'projects'; "
       "PRAGMA writable_schema = RESET; "
       "INSERT INTO projects(uid, name, created) VALUES ('n', NULL, 1); "
       "PRAGMA writable_schema = ON; "
       "UPDATE sqlite_schema SET sql = replace(sql, 'name TEXT,', 'name TEXT NOT NULL,') WHERE "
       "name = 'projects'; "
       "PRAGMA writable_schema = RESET"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked(database(c.statements, c.alone)), db::kUnfit) << c.name;
  }
  // No file, or no database: not opened or not read.
  EXPECT_EQ(checked(dir_.path() / "missing.db"), db::kUnfit);
  testing_support::write_text(dir_.path() / "text.db", std::string(4096, 'x'));
  EXPECT_EQ(checked(dir_.path() / "text.db"), db::kUnfit);
}

// What the start-up opens is ours: however our tables are written, without
// some of them, with columns of its own that take our rows, and tables of its own.
TEST_F(CheckTest, SchemasTheStartUpOpensAreOurs) {
  struct Case {
    const char* name;
    std::string statements;
  };
  const std::vector<Case> cases = {
      {"as we make it", ""},
      {"written otherwise (case, quotes, blanks, comments)",
       "DROP TABLE kv; CREATE TABLE \"Kv\" ( K text PRIMARY KEY, /* the value */ [v] TEXT NOT "
       "NULL)"},
      {"kv missing", "DROP TABLE kv"},
      {"tables an older version lacked",
       "DROP TABLE app_usage; DROP TABLE app_rules; DROP TABLE badges"},
      {"a column of its own with a default",
       "ALTER TABLE app_usage ADD COLUMN extra TEXT NOT NULL DEFAULT ''"},
      {"a column of its own that may be empty", "ALTER TABLE sessions ADD COLUMN tag TEXT"},
      {"a column of its own with an explicit NULL default",
       "ALTER TABLE sessions ADD COLUMN tag TEXT DEFAULT NULL"},
      {"a table and an index of its own",
       "CREATE TABLE marker(x); CREATE INDEX by_kind ON sessions(kind)"},
      // An index on columns evaluates nothing: it takes every value the
      // column takes. Ours evaluate what the program's rows always allow.
      {"plain indexes of its own, ordered and with a built-in collation",
       "CREATE INDEX by_note ON sessions(note COLLATE NOCASE DESC, project_id); CREATE INDEX by_v "
       "ON kv(v)"},
      {"an index on a column of its own",
       "ALTER TABLE sessions ADD COLUMN tag TEXT; CREATE INDEX by_tag ON sessions(tag)"},
      {"one of our expression indexes under another name",
       "CREATE INDEX mine ON app_usage(end - start)"},
      {"a column of its own with the largest text default",
       with_column("kv", "x TEXT DEFAULT '" + std::string(254, 'a') + "'")},
      {"columns of its own with literal defaults",
       with_column(
           "sessions",
           "a REAL NOT NULL DEFAULT -1.5, b TEXT DEFAULT CURRENT_TIMESTAMP, c BLOB DEFAULT x'00'")},
      // The program never writes to tables of its own: what they evaluate,
      // and keys between them, touch none of our rows.
      {"tables of their own with keys and an expression index between them",
       "CREATE TABLE a(id INTEGER PRIMARY KEY); CREATE TABLE b(a REFERENCES a(id) ON DELETE "
       "CASCADE); "
       "CREATE INDEX bx ON b(json(a))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked(database(c.statements)), "ok") << c.name;
  }
}

// A page overwritten: the file opens and its schema reads, only the
// integrity check finds the fault, in a table the restore reads and in one
// it never does.
TEST_F(CheckTest, DamagedPagesAreFound) {
  const fs::path intact = database(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO projects(uid, name, created) SELECT lower(hex(randomblob(12))), 'P' || i, 1 FROM n; "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO idle_log(start, end, action) SELECT i, i, 'away-' || i FROM n");
  ASSERT_EQ(checked(intact), "ok");
  std::string bytes;
  {
    std::ifstream in(intact, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto page_size = static_cast<size_t>((uint8_t(bytes[16]) << 8) | uint8_t(bytes[17]));
  for (const std::string marker : {"P150", "away-150"}) {
    SCOPED_TRACE(marker);
    std::string damaged = bytes;
    const size_t at = damaged.find(marker);
    ASSERT_NE(at, std::string::npos);
    const size_t page = at / page_size;  // from 0; page 0 holds the schema
    ASSERT_GT(page, 0u);
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(page * page_size),
              damaged.begin() + static_cast<std::ptrdiff_t>((page + 1) * page_size), '\x55');
    const fs::path path = dir_.path() / ("damaged-" + marker + ".db");
    testing_support::write_text(path, damaged);
    EXPECT_EQ(checked(path), db::kUnfit);
  }
}

// A deadline that has passed makes any check unfit, however sound the file.
TEST_F(CheckTest, APassedDeadlineIsUnfit) {
  auto db = db::CheckConnection::open(database(""));
  ASSERT_TRUE(db);
  db->deadline_set([] { return true; });
  const auto sound = db::sound_and_ours(*db);
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error(), db::kUnfit);
}

// The missing tables come back empty, with the rows already there kept.
TEST_F(CheckTest, MissingTablesAreMadeEmpty) {
  auto db = db::CheckConnection::open(
      database("DROP TABLE kv; DROP TABLE app_usage; INSERT INTO projects(uid, name, created) VALUES ('a', 'A', 1)"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db::missing_tables_create(*db));
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db->handle(),
                               "SELECT (SELECT count(*) FROM kv), (SELECT count(*) FROM app_usage), "
                               "(SELECT count(*) FROM projects), (SELECT journal_mode FROM pragma_journal_mode)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
  EXPECT_EQ(sqlite3_column_int(stmt, 1), 0);
  EXPECT_EQ(sqlite3_column_int(stmt, 2), 1);
  // The file keeps its rollback journal until it is live.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)), "delete");
  sqlite3_finalize(stmt);
}

// The checks in the order a restore runs them: "ok", or the first error.
// Without the look at the schema when `trial_alone`: the trial must find on
// its own what the look refuses first.
std::string all_checks(const fs::path& path, bool trial_alone = false) {
  auto db = db::CheckConnection::open(path);
  if (!db) return db.error();
  if (!trial_alone) {
    if (auto sound = db::sound_and_ours(*db); !sound) return sound.error();
  }
  for (auto check :
       {+[](db::CheckConnection& c) { return db::missing_tables_create(c); },
        +[](db::CheckConnection& c) { return db::program_writes_tried(c, 1'700'000'000); }}) {
    if (auto result = check(*db); !result) return result.error();
  }
  return "ok";
}

// Every row of every table, in order: what a check must leave as it found.
std::string contents(const fs::path& path) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string out;
  std::vector<std::string> tables;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  for (const std::string& table : tables) {
    out += table + ":\n";
    sqlite3_prepare_v2(raw, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        out += std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL") + "|";
      }
      out += "\n";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
  return out;
}

// Shapes on which a write the program makes fails: an index whose
// expression or condition fails for the rows the program writes. The look at
// the schema refuses them first; the program's own writes, tried, find them
// too, and the trial leaves nothing behind.
TEST_F(CheckTest, DatabasesThatRefuseOurWritesAreUnfit) {
  const std::string overflow = "abs(-9223372036854775807 - 1 + 0 * ";
  struct Case {
    const char* name;
    std::string statements;
  };
  const std::vector<Case> cases = {
      {"sessions: an expression index that fails",
       "CREATE INDEX ix ON sessions(" + overflow + "start))"},
      {"sessions: a partial index whose condition fails",
       "CREATE INDEX ix ON sessions(start) WHERE " + overflow + "start) > 0"},
      {"sessions: an index that reads the uid as JSON",
       "CREATE INDEX ix ON sessions(json_extract(uid, '$'))"},
      {"usage rows: an expression index that fails",
       "CREATE INDEX ix ON app_usage(" + overflow + "end))"},
      {"projects: a partial index whose condition fails on new rows",
       "CREATE INDEX ix ON projects(name) WHERE CASE WHEN created > 1 THEN json(name) <> '' END"},
      {"tasks: an expression index that fails",
       "CREATE INDEX ix ON tasks(" + overflow + "created))"},
      {"kv: an expression index that fails", "CREATE INDEX ix ON kv(" + overflow + "length(k)))"},
      {"activity: an expression index that fails",
       "CREATE INDEX ix ON activity(" + overflow + "total))"},
      // Missing, made as ours by the check, and still refused by the index its backup kept.
      {"kv made afresh beside an index on usage rows",
       "DROP TABLE kv; CREATE INDEX ix ON app_usage(" + overflow + "start))"},
      // Code of its own, refused before any write is tried, and by the trial.
      {"a trigger that refuses",
       "CREATE TRIGGER no AFTER INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'no'); END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = database("INSERT INTO projects(uid, name, created) VALUES ('a', 'A', 1)");
    {
      // Filled before the index that fails: the rows already there are not touched.
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(raw, c.statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
      sqlite3_close(raw);
    }
    const std::string before = contents(path);
    EXPECT_EQ(all_checks(path), db::kUnfit);
    EXPECT_EQ(all_checks(path, true), db::kUnfit);
    if (std::string(c.name).find("afresh") == std::string::npos) {
      EXPECT_EQ(contents(path), before);
    }
  }

  // A database that takes them is left as it was, byte for byte: its rows
  // (the minute of activity the trial added to included), and its header,
  // whose page count an older writer left stale and unvouched for.
  const fs::path good = database(
      "INSERT INTO projects(uid, name, created) VALUES ('a', 'A', 1); "
      "INSERT INTO sessions(uid, kind, start, end) VALUES ('s', 'work', 10, 20); "
      "INSERT INTO kv(k, v) VALUES ('alive', '20'); INSERT INTO activity(slot, active, total) VALUES (28333333, 3, 4)");
  std::string bytes = testing_support::read_text(good);
  bytes[31] = static_cast<char>(bytes[31] + 7);  // the page count, big-endian at 28
  bytes[95] = static_cast<char>(bytes[95] + 1);  // "valid for" no longer the change counter
  testing_support::write_text(good, bytes);
  EXPECT_EQ(all_checks(good), "ok");
  EXPECT_EQ(testing_support::read_text(good), bytes);
}

// Statements that differ only in how they are written are the same tokens.
TEST(SqlTokens, WritingDoesNotMatter) {
  EXPECT_EQ(db::sql_tokens("CREATE TABLE \"Kv\" ( K text /* c */ PRIMARY KEY, -- x\n [v] `W` 'Lit''s')"),
            (std::vector<std::string>{"create", "table", "kv", "(", "k", "text", "primary", "key", ",", "v", "w",
                                      "'Lit's'", ")"}));
}

}  // namespace
