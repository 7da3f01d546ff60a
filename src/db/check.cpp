#include "db/check.h"

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "db/heartbeat.h"
#include "db/schema.h"
#include "db/shape.h"
#include "db/statement.h"

namespace db {
namespace {

int past_deadline_handler(void* arg) { return (*static_cast<std::function<bool()>*>(arg))() ? 1 : 0; }

// A statement that failed on the copy: the database's fault (a constraint,
// an expression that fails, a deadline that passed, damage) makes it unfit;
// anything else is the system's (a full disk) and says so.
util::Error step_failed(int rc) {
  const int primary = rc & 0xFF;
  if (primary == SQLITE_INTERRUPT || primary == SQLITE_ERROR || primary == SQLITE_CONSTRAINT ||
      primary == SQLITE_MISMATCH || primary == SQLITE_CORRUPT) {
    return util::Error{std::string(kUnfit)};
  }
  return util::Error{sqlite3_errstr(rc)};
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
    if (!stmt.prepared()) return step_failed(sqlite3_errcode(db.handle()));
    // The connection's settings stay: the journal mode goes live with the file.
    const auto tokens = stmt.ok() ? sql_tokens(sqlite3_sql(stmt.get())) : std::vector<std::string>{};
    if (!tokens.empty() && tokens.front() != "pragma") {
      const int rc = stmt.step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return step_failed(rc);
    }
    if (tail.size() == rest.size()) break;
    rest = tail;
  }
  return {};
}

util::Result<void> open_sessions_close(CheckConnection& db, int64_t now) {
  const int rc = close_open_sessions(db.handle(), now);
  if (rc != SQLITE_DONE) return step_failed(rc);
  return {};
}

}  // namespace db
