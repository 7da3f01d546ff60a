#include "db/check.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/heartbeat.h"
#include "db/schema.h"
#include "db/shape.h"
#include "db/statement.h"
#include "db/transaction.h"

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

// The writes the program makes, one row per table inserted, changed and
// deleted, as its own statements make them (?1 is now; an update or delete
// finds the row just inserted).
struct ProbeWrite {
  const char* sql;
  bool now_as_text = false;  // where the program binds text (the key-value pairs)
};

const std::vector<ProbeWrite>& probe_writes() {
  static const std::vector<ProbeWrite> writes = {
      // Projects and tasks, as the records' commands write them.
      {"INSERT INTO projects(uid, name, client, rate, color, created) "
       "VALUES (lower(hex(randomblob(12))), 'Project', '', 0.0, '#6366f1', ?1)"},
      {"UPDATE projects SET name = 'Project 2', client = 'Client', rate = 42.5, color = '#10b981', archived = 1 "
       "WHERE id = last_insert_rowid()"},
      {"DELETE FROM projects WHERE id = last_insert_rowid()"},
      {"INSERT INTO tasks(uid, project_id, name, created) VALUES (lower(hex(randomblob(12))), 1, 'Task', ?1)"},
      {"UPDATE tasks SET name = 'Task 2', done = 1 WHERE id = last_insert_rowid()"},
      {"DELETE FROM tasks WHERE id = last_insert_rowid()"},
      // A running session, as Start opens it, ended, edited and deleted.
      {"INSERT INTO sessions(uid, kind, start, end, project_id, task_id, source) "
       "VALUES (lower(hex(randomblob(12))), 'work', ?1, MAX(?1, NULL), 1, 1, 'timer')"},
      {"UPDATE sessions SET end = MAX(start, ?1 + 60) WHERE id = last_insert_rowid()"},
      {"UPDATE sessions SET project_id = NULL, task_id = NULL, note = 'Note', manual = 1 WHERE id = last_insert_rowid()"},
      {"DELETE FROM sessions WHERE id = last_insert_rowid()"},
      // A break added by hand.
      {"INSERT INTO sessions(uid, kind, start, end, project_id, task_id, note, manual, source) "
       "VALUES (lower(hex(randomblob(12))), 'break', ?1 - 600, ?1 - 300, NULL, NULL, '', 1, 'manual')"},
      {"DELETE FROM sessions WHERE id = last_insert_rowid()"},
      // A usage row, opened and ended as the tracker does.
      {"INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?1, 'app.exe', 'App', 'Title', '')"},
      {"UPDATE app_usage SET end = MAX(start, ?1 + 60) WHERE id = last_insert_rowid()"},
      {"DELETE FROM app_usage WHERE id = last_insert_rowid()"},
      // A key-value pair set, set again, removed.
      {"INSERT INTO kv(k, v) VALUES ('restore-check', ?1) ON CONFLICT(k) DO UPDATE SET v = excluded.v", true},
      {"INSERT INTO kv(k, v) VALUES ('restore-check', ?1) ON CONFLICT(k) DO UPDATE SET v = excluded.v", true},
      {"DELETE FROM kv WHERE k = 'restore-check'"},
      // The minute's activity, the idle log, a screenshot's row, a badge, a rule.
      {"INSERT INTO activity(slot, active, total) VALUES (?1 / 60, 1, 1) "
       "ON CONFLICT(slot) DO UPDATE SET active = active + excluded.active, total = total + excluded.total"},
      {"INSERT INTO activity(slot, active, total) VALUES (?1 / 60, 1, 1) "
       "ON CONFLICT(slot) DO UPDATE SET active = active + excluded.active, total = total + excluded.total"},
      {"INSERT INTO idle_log(start, end, action) VALUES (?1 - 300, ?1, 'discard')"},
      {"DELETE FROM idle_log WHERE id = last_insert_rowid()"},
      {"INSERT INTO screenshots(ts, path, monitor, encrypted, blurred, size) VALUES (?1, 'shot.jpg', 0, 1, 0, 1000)"},
      {"DELETE FROM screenshots WHERE id = last_insert_rowid()"},
      {"INSERT OR IGNORE INTO badges(id, earned) VALUES ('restore-check', ?1)"},
      {"DELETE FROM badges WHERE id = 'restore-check'"},
      {"INSERT INTO app_rules(name, category) VALUES ('restore-check', 'neutral') "
       "ON CONFLICT(name) DO UPDATE SET category = excluded.category"},
      {"DELETE FROM app_rules WHERE name = 'restore-check'"},
  };
  return writes;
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

util::Result<void> writes_taken(CheckConnection& db, int64_t now) {
  // Nothing of the trial may stay: a rollback that fails leaves the copy unfit to use.
  const auto tried = trial(db.handle(), [&](Transaction& tx) -> util::Result<void> {
    for (const ProbeWrite& write : probe_writes()) {
      const Param value = write.now_as_text ? Param(std::to_string(now)) : Param(static_cast<long long>(now));
      // A statement without parameters takes none of the ones given.
      const bool takes_now = std::string_view(write.sql).find('?') != std::string_view::npos;
      if (auto r = tx.execute(write.sql, takes_now ? Params{value} : Params{}); !r) return util::Error{r.error()};
    }
    return {};
  });
  if (!tried)
    return step_failed(tried.code() != 0 ? tried.code() : SQLITE_ERROR, tried.system_errno());
  if (db.past_deadline()) return util::Error{std::string(kUnfit)};
  return {};
}

util::Result<void> open_sessions_close(CheckConnection& db, int64_t now) {
  // A failure without SQLite's code is the database's own doing (no code to
  // tell a full disk by).
  if (auto closed = close_open_sessions(db.handle(), now); !closed) {
    return step_failed(closed.code() != 0 ? closed.code() : SQLITE_ERROR, closed.system_errno());
  }
  return {};
}

}  // namespace db
