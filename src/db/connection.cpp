#include "db/connection.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

#include "db/schema.h"
#include "util/paths.h"
#include "util/result.h"

namespace db {

SharedConnection CONNECTION;

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::mutex problem_mutex;
std::optional<OpenProblem> last_problem;

void problem_set(std::optional<OpenProblem> problem) {
  std::lock_guard lock(problem_mutex);
  last_problem = std::move(problem);
}

// SQLite's message, with the system's reason ("Not a directory") when there is one.
std::string error_text(sqlite3* db) {
  std::string text = sqlite3_errmsg(db);
  if (const int err = sqlite3_system_errno(db); err != 0) text += std::string(" (") + std::strerror(err) + ")";
  return text;
}

// Opens one connection with the program's settings; nullptr and the message on failure.
sqlite3* open_with_settings(const char* path, std::string& error) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path, &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    error = db != nullptr ? error_text(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

sqlite3* open_in_memory() {
  std::string error;
  sqlite3* db = open_with_settings(":memory:", error);
  if (db == nullptr) util::fatal("sqlite: " + error);
  return db;
}

// Runs the schema one statement at a time; the first failure ends the batch.
bool run_schema(sqlite3* db, std::string& error) {
  const char* rest = kSchema;
  while (rest != nullptr && *rest != '\0') {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, rest, -1, &stmt, &tail) != SQLITE_OK) {
      error = error_text(db);
      sqlite3_finalize(stmt);
      return false;
    }
    if (stmt != nullptr) {
      const int rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error = error_text(db);
        sqlite3_finalize(stmt);
        return false;
      }
      sqlite3_finalize(stmt);
    }
    if (tail == rest) break;
    rest = tail;
  }
  return true;
}

void insert_default_rules(sqlite3* db) {
  for (const auto& [name, category] : kDefaultRules) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO app_rules(name, category) VALUES (?1, ?2)", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, category.data(), static_cast<int>(category.size()), SQLITE_STATIC);
      sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
  }
}

}  // namespace

std::filesystem::path file_path() { return util::data_dir() / "tracker.db"; }

sqlite3* connection_open() {
  const std::filesystem::path path = file_path();
  std::string error;
  std::optional<OpenProblem> problem;
  sqlite3* db = open_with_settings(path.c_str(), error);
  if (db == nullptr) {
    // Running on without a file loses everything at exit: the start-up tells the user.
    problem = OpenProblem{path, error, true};
    db = open_in_memory();
  }
  if (!run_schema(db, error) && !problem) problem = OpenProblem{path, error, false};
  insert_default_rules(db);
  problem_set(problem);
  return db;
}

std::optional<OpenProblem> open_problem() {
  std::lock_guard lock(problem_mutex);
  return last_problem;
}

SharedConnection::Guard SharedConnection::lock() {
  std::unique_lock lock(mutex_);
  if (db_ == nullptr) db_ = connection_open();
  return Guard(std::move(lock), db_);
}

void SharedConnection::replace(sqlite3* next) {
  sqlite3* previous = db_;
  db_ = next;
  if (previous != nullptr) sqlite3_close_v2(previous);
}

void SharedConnection::reopen() {
  std::lock_guard lock(mutex_);
  replace(open_in_memory());
  replace(connection_open());
}

void SharedConnection::swap_in_memory() {
  std::lock_guard lock(mutex_);
  replace(open_in_memory());
}

void connection_reopen() { CONNECTION.reopen(); }

}  // namespace db
