// The restore's swap of tracker.db on the shared connection, and the start's
// clean-up of what a swap cut short left beside it (see connection.h).
#include <sqlite3.h>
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
fs::path aside(const fs::path& file) { return fs::path(file.string() + ".before-restore"); }
fs::path with_suffix(const fs::path& file, const char* suffix) { return fs::path(file.string() + suffix); }

void sync_folder(const fs::path& folder) { util::folder_sync(folder); }

}  // namespace

util::Result<void> SharedConnection::replace_file(const fs::path& replacement) {
  std::lock_guard lock(mutex_);
  const fs::path live = file_path();
  const fs::path wal = with_suffix(live, "-wal");
  const fs::path shm = with_suffix(live, "-shm");

  if (db_ != nullptr) {
    // Statements left unfinished would keep the close from succeeding.
    if (statements_ != nullptr) statements_->clear();
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(stmt);
    // Everything the write-ahead log holds goes into the file first.
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Busy after the busy timeout: another program is reading or writing the file.
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) return util::Error{std::string(kInUse)};
    if (rc != SQLITE_OK) return util::Error{std::string("checkpoint: ") + sqlite3_errmsg(db_)};
    if (sqlite3_close(db_) != SQLITE_OK) return util::Error{std::string("close: ") + sqlite3_errmsg(db_)};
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
    // The old files go back; the new one is dropped.
    if (had_live) {
      util::sys::rename(aside(live).c_str(), live.c_str());
    } else {
      ::unlink(live.c_str());
    }
    if (moved_wal) util::sys::rename(aside(wal).c_str(), wal.c_str());
    if (moved_shm) util::sys::rename(aside(shm).c_str(), shm.c_str());
    sync_folder(live.parent_path());
    reopen_old();
    return util::Error{"the restored database cannot be opened: " + error};
  }
  ::unlink(aside(live).c_str());
  ::unlink(aside(wal).c_str());
  ::unlink(aside(shm).c_str());
  sync_folder(live.parent_path());
  return {};
}

void restore_leftovers_clean() {
  const fs::path live = file_path();
  std::error_code ec;
  // Only once tracker.db itself is in place: then it holds the old or the new
  // data whole, and what lies beside it is not needed.
  if (!fs::exists(live, ec)) return;
  fs::remove(aside(live), ec);
  // A log aside is moved there only when empty (after a full checkpoint).
  fs::remove(aside(with_suffix(live, "-shm")), ec);
  if (fs::file_size(aside(with_suffix(live, "-wal")), ec) == 0 && !ec) fs::remove(aside(with_suffix(live, "-wal")), ec);
}

}  // namespace db
