// The restore's swap of tracker.db on the shared connection, and the start's
// clean-up of what a swap cut short left beside it (see connection.h).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "db/connection.h"
#include "db/connection_open.h"
#include "db/statement_cache.h"
#include "util/fail_points.h"
#include "util/files/descriptors.h"
#include "util/files/whole_file.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// Where a restore keeps the replaced files until the new database is open.
fs::path aside(const fs::path& file) {
  return fs::path(file.string() + ".before-restore");
}
fs::path with_suffix(const fs::path& file, const char* suffix) {
  return fs::path(file.string() + suffix);
}

void sync_folder(const fs::path& folder) {
  util::folder_sync(folder);
}

// Whether two paths name one file.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// An empty database without the file: what the shared connection holds when
// neither the old file nor the new one may be opened.
sqlite3* in_memory() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return connection_open();
  }
  return db;
}

}  // namespace

util::Result<void> SharedConnection::replace_file(const fs::path& replacement) {
  std::lock_guard lock(mutex_);
  const fs::path live = file_path();
  // An earlier swap's undo left the old data aside, its only copy: nothing
  // moves until the next start has put it back.
  if (replaced_database_kept()) return util::Error{std::string(kReplacedKept)};
  const fs::path wal = with_suffix(live, "-wal");
  const fs::path shm = with_suffix(live, "-shm");

  if (db_ != nullptr) {
    // Statements left unfinished would keep the close from succeeding.
    if (statements_ != nullptr) statements_->clear();
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(stmt);
    // Everything the write-ahead log holds goes into the file first.
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Busy after the busy timeout: another program is reading or writing the file.
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED)
      return util::Error{std::string(kInUse)};
    if (rc != SQLITE_OK) return util::Error{std::string("checkpoint: ") + sqlite3_errmsg(db_)};
    if (sqlite3_close(db_) != SQLITE_OK)
      return util::Error{std::string("close: ") + sqlite3_errmsg(db_)};
    db_ = nullptr;
  }

  // Closing the last connection removes the log; one that is still there and
  // not empty belongs to another program with the file open, and may hold
  // commits: it is never thrown away.
  std::error_code ec;
  if (fs::exists(wal, ec) && fs::file_size(wal, ec) > 0) {
    std::string error;
    db_ = open_file_strict(live, error);
    if (db_ == nullptr) db_ = connection_open();
    return util::Error{std::string(kInUse)};
  }

  // Aside: the (empty) log and shared memory by rename, the database by a
  // hard link, so that tracker.db exists at every moment and holds either the
  // old or the new data, whenever the process may be cut short.
  bool moved_wal = false;
  bool moved_shm = false;
  auto undo = [&] {
    if (moved_wal) util::sys::rename(aside(wal).c_str(), wal.c_str());
    if (moved_shm) util::sys::rename(aside(shm).c_str(), shm.c_str());
    ::unlink(aside(live).c_str());
  };
  auto reopen_old = [&] {
    std::string error;
    db_ = open_file_strict(live, error);
    if (db_ == nullptr) db_ = connection_open();
  };
  if (util::sys::rename(wal.c_str(), aside(wal).c_str()) == 0) moved_wal = true;
  if (util::sys::rename(shm.c_str(), aside(shm).c_str()) == 0) moved_shm = true;
  ::unlink(aside(live).c_str());  // a stale one from a restore cut short
  const bool had_live = fs::exists(live, ec);
  if (had_live && util::sys::link(live.c_str(), aside(live).c_str()) != 0) {
    const util::Error error = util::file_error(aside(live), errno);
    undo();
    reopen_old();
    return error;
  }
  if (util::sys::rename(replacement.c_str(), live.c_str()) != 0) {
    const util::Error error = util::file_error(live, errno);
    undo();
    reopen_old();
    return error;
  }
  sync_folder(live.parent_path());

  std::string error;
  db_ = open_file_strict(live, error);
  if (db_ == nullptr) {
    // The old files go back; the new one is dropped. Until the old database
    // is back under its name, the file aside is its only copy: should it not
    // go back (a disk gone read-only), it stays there, the restore's marker
    // stays with it, and the next start puts it back
    // (replaced_database_put_back). Nothing opens the new file meanwhile:
    // the restore answered that it failed.
    const std::string failure = "the restored database cannot be opened: " + error;
    if (had_live ? util::sys::rename(aside(live).c_str(), live.c_str()) != 0
                 : ::unlink(live.c_str()) != 0 && errno != ENOENT) {
      const util::Error back = util::file_error(had_live ? aside(live) : live, errno);
      db_ = in_memory();
      return util::Error{failure + "; the previous database did not go back (" + back.text +
                         "): the next start puts it back"};
    }
    // The log and shared memory aside were empty (the checkpoint emptied the
    // log): where they do not go back, SQLite makes them afresh, and the
    // start removes what is left aside.
    if (moved_wal) (void)util::sys::rename(aside(wal).c_str(), wal.c_str());
    if (moved_shm) (void)util::sys::rename(aside(shm).c_str(), shm.c_str());
    sync_folder(live.parent_path());
    reopen_old();
    return util::Error{failure};
  }
  ::unlink(aside(live).c_str());
  ::unlink(aside(wal).c_str());
  ::unlink(aside(shm).c_str());
  sync_folder(live.parent_path());
  return {};
}

bool replaced_database_kept() {
  const fs::path live = file_path();
  std::error_code ec;
  // Before the new file took its place, the file aside is a second name of
  // tracker.db, and nothing. Only a file is a database kept there.
  return fs::is_regular_file(fs::symlink_status(aside(live), ec)) && !same_file(aside(live), live);
}

util::Result<void> replaced_database_put_back() {
  if (!replaced_database_kept()) return {};
  const fs::path live = file_path();
  // The log and shared memory beside tracker.db are the new file's (the old
  // ones went aside, empty): played back onto the old file they would damage it.
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path side = with_suffix(live, suffix);
    if (::unlink(side.c_str()) != 0 && errno != ENOENT) return util::file_error(side, errno);
  }
  if (util::sys::rename(aside(live).c_str(), live.c_str()) != 0)
    return util::file_error(live, errno);
  sync_folder(live.parent_path());
  return {};
}

void restore_leftovers_clean() {
  const fs::path live = file_path();
  std::error_code ec;
  // Only once tracker.db itself is in place: then it holds the old or the new
  // data whole, and what lies beside it is not needed. Without it (a person
  // removed it), the file aside is the old data's only copy and takes its
  // name again.
  if (!fs::exists(live, ec)) {
    (void)replaced_database_put_back();
    return;
  }
  fs::remove(aside(live), ec);
  // A log aside is moved there only when empty (after a full checkpoint).
  fs::remove(aside(with_suffix(live, "-shm")), ec);
  if (fs::file_size(aside(with_suffix(live, "-wal")), ec) == 0 && !ec)
    fs::remove(aside(with_suffix(live, "-wal")), ec);
}

}  // namespace db
