#include "db/check.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/heartbeat.h"
#include "db/query.h"
#include "db/schema.h"
#include "db/shape.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "db/writes.h"

namespace db {
namespace {

int past_deadline_handler(void* arg) { return (*static_cast<std::function<bool()>*>(arg))() ? 1 : 0; }

// A statement that failed on the copy: the database's fault (a constraint,
// an expression that fails, a deadline that passed, damage) makes it unfit;
// anything else is the system's and says so, a write that found no room
// (the disk, a quota, the file size limit) in the words of a full disk.
util::Error step_failed(int rc, int system_errno) {
  const int primary = rc & 0xFF;
  if (primary == SQLITE_INTERRUPT || primary == SQLITE_ERROR || primary == SQLITE_CONSTRAINT ||
      primary == SQLITE_MISMATCH || primary == SQLITE_CORRUPT) {
    return util::Error{std::string(kUnfit)};
  }
  if (no_room_errno(rc, system_errno) != 0) return util::Error{sqlite3_errstr(SQLITE_FULL)};
  return util::Error{sqlite3_errstr(rc)};
}

// The program's writes, each with values like its own (now the time): a row
// of each table it writes to made, changed, and for the records the user
// deletes, deleted as the user deletes them. Statements that conflict with
// a row are run twice. The first failure ends it.
util::Result<void> program_writes_run(Transaction& tx, int64_t now) {
  const std::string later = std::to_string(now + 60);
  std::optional<std::string> failed;
  auto run = [&](std::string_view sql, const Params& params) -> int64_t {
    if (failed) return 0;
    auto r = tx.insert(sql, params);
    if (!r) failed = r.error();
    return r ? *r : 0;
  };
  const int64_t project = run(writes::kProjectAdd, {uid_new(), "Project", "", 0.0, "#6366f1", now});
  run(writes::kProjectSave, {project, "Project 2", "Client", 42.5, "#10b981", 1});
  const int64_t task = run(writes::kTaskAdd, {uid_new(), project, "Task", now});
  run(writes::kTaskSave, {task, "Task 2", 1});
  run(writes::kTaskSave, {task, "", 0});

  // A running session, as Start opens it, moved, ended, edited and deleted.
  const int64_t session =
      run(writes::kSessionOpen, {uid_new(), "work", now, std::nullopt, project, task, "timer"});
  run(writes::kSessionAssign, {session, std::nullopt, std::nullopt});
  run(writes::kSessionAssign, {session, project, task});
  run(writes::kSessionEnd, {session, now + 60});
  run(writes::kSessionNoteSave, {session, "Note"});
  run(writes::kSessionSave, {session, "break", now - 60, now + 60, project, task, "Note 2"});
  run(writes::kSessionOpen,
      {uid_new(), "break", now + 60, now + 120, std::nullopt, std::nullopt, "idle"});
  const int64_t added =
      run(writes::kSessionAdd, {uid_new(), "work", now - 600, now - 300, project, task, ""});
  run(writes::kSessionDelete, {added});

  const int64_t usage = run(writes::kUsageOpen, {now, "app.exe", "App", "Title", ""});
  run(writes::kUsageEnd, {usage, now + 60});
  for (int i = 0; i < 2; ++i) {
    run(writes::kActivityAdd, {now / 60, 1, 1});
    run(writes::kKvSet, {"restore-check", later});
    run(writes::kPomodoroCount, {});
    run(writes::kRuleSave, {"restore-check", "neutral"});
    run(writes::kRuleDefault, {"restore-check.exe", "productive"});
    run(writes::kBadgeEarn, {"restore-check", now});
  }
  run(writes::kIdleLogAdd, {now - 300, now, "discard"});
  const int64_t shot = run(writes::kShotAdd, {now, "shot.jpg", 0, 1, 0, 1000});
  run(writes::kShotDelete, {shot});

  // The user's deletes: the task, then the project with what it holds.
  run(writes::kTaskSessionsUnlink, {task});
  run(writes::kTaskDelete, {task});
  run(writes::kProjectSessionsUnlink, {project});
  run(writes::kProjectTasksDelete, {project});
  run(writes::kProjectDelete, {project});
  if (failed) return util::Error{*failed};
  return {};
}

}  // namespace

void CheckConnection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

CheckConnection::~CheckConnection() = default;

util::Result<CheckConnection> CheckConnection::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  CheckConnection out(raw);
  if (rc != SQLITE_OK) return util::Error{std::string(kUnfit)};
  return out;
}

void CheckConnection::deadline_set(std::function<bool()> past) {
  past_ = std::make_unique<std::function<bool()>>(std::move(past));
  sqlite3_progress_handler(db_.get(), 100, past_deadline_handler, past_.get());
}

bool CheckConnection::past_deadline() const { return past_ && (*past_)(); }

util::Result<void> sound_and_ours(CheckConnection& db) {
  if (!quick_check_passes(db.handle()) || !database_is_ours(db.handle()) || db.past_deadline()) {
    return util::Error{std::string(kUnfit)};
  }
  return {};
}

util::Result<void> planner_statistics_drop(CheckConnection& db) {
  // Looked for first: a file without them is not written to here.
  std::vector<std::string> names;
  {
    Statement stmt(
        db.handle(),
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE 'sqlite\\_stat%' "
        "ESCAPE '\\'");
    if (!stmt.prepared())
      return step_failed(sqlite3_errcode(db.handle()), sqlite3_system_errno(db.handle()));
    int rc = SQLITE_ROW;
    while ((rc = stmt.step()) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
    }
    if (rc != SQLITE_DONE) return step_failed(rc, sqlite3_system_errno(db.handle()));
  }
  if (names.empty()) return {};
  const auto dropped = transaction(db.handle(), [&](Transaction& tx) -> util::Result<void> {
    for (const std::string& name : names) {
      std::string quoted;
      for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      if (auto r = tx.execute("DROP TABLE \"" + quoted + "\""); !r) return util::Error{r.error()};
    }
    return {};
  });
  if (!dropped)
    return step_failed(dropped.code() != 0 ? dropped.code() : SQLITE_ERROR, dropped.system_errno());
  return {};
}

util::Result<void> missing_tables_create(CheckConnection& db) {
  std::string_view rest = kSchema;
  while (!rest.empty()) {
    std::string_view tail;
    Statement stmt(db.handle(), rest, &tail);
    if (!stmt.prepared())
      return step_failed(sqlite3_errcode(db.handle()), sqlite3_system_errno(db.handle()));
    // The connection's settings stay: the journal mode goes live with the file.
    const auto tokens = stmt.ok() ? sql_tokens(sqlite3_sql(stmt.get())) : std::vector<std::string>{};
    if (!tokens.empty() && tokens.front() != "pragma") {
      const int rc = stmt.step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return step_failed(rc, sqlite3_system_errno(db.handle()));
    }
    if (tail.size() == rest.size()) break;
    rest = tail;
  }
  return {};
}

util::Result<void> program_writes_tried(CheckConnection& db, int64_t now) {
  // Nothing of the trial may stay: a rollback that fails leaves the copy unfit to use.
  const auto tried =
      trial(db.handle(), [&](Transaction& tx) { return program_writes_run(tx, now); });
  if (!tried)
    return step_failed(tried.code() != 0 ? tried.code() : SQLITE_ERROR, tried.system_errno());
  if (db.past_deadline()) return util::Error{std::string(kUnfit)};
  return {};
}

util::Result<void> restored_sessions_close(CheckConnection& db, int64_t now) {
  // A failure without SQLite's code is the database's own doing (no code to
  // tell a full disk by).
  if (auto closed = close_open_sessions(db.handle(), now); !closed) {
    return step_failed(closed.code() != 0 ? closed.code() : SQLITE_ERROR, closed.system_errno());
  }
  return {};
}

}  // namespace db
