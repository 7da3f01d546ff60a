#include "db/connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "db/categories.h"
#include "db/connection_open.h"
#include "db/schema.h"
#include "db/statement.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/paths.h"

namespace db {

SharedConnection CONNECTION;

namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::mutex problem_mutex;
std::optional<OpenProblem> last_problem;

void problem_set(std::optional<OpenProblem> problem) {
  std::lock_guard lock(problem_mutex);
  last_problem = std::move(problem);
}

// What failed, as the open problem keeps it.
struct OpenFailure {
  std::string text;
  int code = 0;
  int system_errno = 0;
};

// SQLite's message, with the system's reason ("Not a directory") when there
// is one, and the codes the cause is read from.
OpenFailure failure_of(sqlite3* db) {
  OpenFailure failure{sqlite3_errmsg(db), sqlite3_extended_errcode(db), sqlite3_system_errno(db)};
  if (failure.system_errno != 0)
    failure.text += std::string(" (") + std::strerror(failure.system_errno) + ")";
  return failure;
}

constexpr int kBusyTimeoutMs = 5000;

// While a OneWait lives, what the waits for other programs' locks have slept.
std::mutex one_wait_mutex;
int one_wait_depth = 0;
int one_wait_slept_ms = 0;

// SQLite's busy timeout, on SQLite's own schedule of sleeps (short ones
// first, then a tenth of a second each), but within a OneWait every wait of
// every statement draws on one timeout: once it is spent, a lock another
// program holds fails at once.
int busy_wait(void*, int count) {
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kSteps = static_cast<int>(std::size(kDelays));
  int prior = 0;
  for (int i = 0; i < std::min(count, kSteps); ++i) prior += kDelays[i];
  if (count > kSteps) prior += kDelays[kSteps - 1] * (count - kSteps);
  int delay = kDelays[std::min(count, kSteps - 1)];
  int left = kBusyTimeoutMs - prior;
  {
    std::lock_guard lock(one_wait_mutex);
    if (one_wait_depth > 0) left = std::min(left, kBusyTimeoutMs - one_wait_slept_ms);
  }
  if (left <= 0) return 0;
  delay = std::min(delay, left);
  sqlite3_sleep(delay);
  std::lock_guard lock(one_wait_mutex);
  if (one_wait_depth > 0) one_wait_slept_ms += delay;
  return 1;
}

// Opens one connection with the program's settings; nullptr and the failure.
sqlite3* open_with_settings(const char* path, OpenFailure& error) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path, &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    error = db != nullptr ? failure_of(db) : OpenFailure{sqlite3_errstr(rc), rc, 0};
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_handler(db, busy_wait, nullptr);
  return db;
}

sqlite3* open_in_memory() {
  OpenFailure error;
  sqlite3* db = open_with_settings(":memory:", error);
  if (db == nullptr) util::fatal("sqlite: " + error.text);
  return db;
}

// Runs the schema one statement at a time; the first failure ends the batch.
bool run_schema(sqlite3* db, OpenFailure& error) {
  std::string_view rest = kSchema;
  while (!rest.empty()) {
    std::string_view tail;
    Statement stmt(db, rest, &tail);
    if (!stmt.prepared()) {
      error = failure_of(db);
      return false;
    }
    if (stmt.ok()) {
      const int rc = stmt.step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        error = failure_of(db);
        return false;
      }
    }
    if (tail.size() == rest.size()) break;
    rest = tail;
  }
  return true;
}

// Narrows a file of this user's that others may read to its owner.
void narrow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, st.st_mode & 0700);
  }
}

// The database holds window titles and sites: only its owner may read it.
// SQLite gives a new database the umask's mode and its -wal and -shm files the
// database's mode, so the database is made first, 0600 (an empty file is a
// new database to SQLite), and files an earlier run left are narrowed.
void files_make_private(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;  // SQLite's own open says what is wrong
  narrow(fd);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const int side =
        ::open((path.native() + suffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (side < 0) continue;
    narrow(side);
    ::close(side);
  }
}

}  // namespace

std::filesystem::path file_path() {
  return util::data_dir() / "tracker.db";
}

// No file the user chooses takes their place: SQLite plays a journal back,
// or removes it, when it opens the database.
void live_files_register() {
  for (const char* name :
       {"tracker.db", "tracker.db-journal", "tracker.db-wal", "tracker.db-shm"}) {
    util::live_file_register(name);
  }
}

sqlite3* connection_open() {
  const std::filesystem::path path = file_path();
  OpenFailure error;
  std::optional<OpenProblem> problem;
  files_make_private(path);
  sqlite3* db = open_with_settings(path.c_str(), error);
  if (db == nullptr) {
    // Running on without a file loses everything at exit: the start-up tells the user.
    problem = OpenProblem{path, error.text, true, error.code, error.system_errno};
    db = open_in_memory();
  }
  if (!run_schema(db, error) && !problem) {
    problem = OpenProblem{path, error.text, false, error.code, error.system_errno};
  }
  default_rules_insert(db);
  problem_set(problem);
  return db;
}

OneWait::OneWait() {
  std::lock_guard lock(one_wait_mutex);
  if (one_wait_depth++ == 0) one_wait_slept_ms = 0;
}

OneWait::~OneWait() {
  std::lock_guard lock(one_wait_mutex);
  --one_wait_depth;
}

std::optional<OpenProblem> open_problem() {
  std::lock_guard lock(problem_mutex);
  return last_problem;
}

SharedConnection::Guard SharedConnection::lock() {
  std::unique_lock lock(mutex_);
  if (db_ == nullptr) db_ = connection_open();
  if (statements_ == nullptr) statements_ = new StatementCache();
  return Guard(std::move(lock), db_, statements_);
}

void SharedConnection::replace(sqlite3* next) {
  if (statements_ != nullptr) statements_->clear();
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

void connection_reopen() {
  CONNECTION.reopen();
}

sqlite3* open_file_strict(const std::filesystem::path& path, std::string& error) {
  OpenFailure failure;
  sqlite3* db = open_with_settings(path.c_str(), failure);
  if (db == nullptr) {
    error = failure.text;
    return nullptr;
  }
  int rc = SQLITE_OK;
  {
    Statement stmt(db, "SELECT count(*) FROM sqlite_master");
    rc = stmt.prepared() ? stmt.step() : sqlite3_errcode(db);
  }
  if (rc != SQLITE_ROW) {
    error = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    return nullptr;
  }
  OpenFailure schema_error;
  if (!run_schema(db, schema_error)) {
    std::fprintf(stderr, "database %s: schema not applied: %s\n", path.c_str(),
                 schema_error.text.c_str());
  }
  default_rules_insert(db);
  return db;
}

}  // namespace db
