#include "support/fault_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "db/connection.h"
#include "db/query.h"

namespace testing_support {
namespace {

// What the counter knows; every point takes the mutex, so that the count is
// exact when several threads write.
struct Counter {
  std::mutex mutex;
  int armed = 0;  // the point that fails; 0 when nothing is armed
  Fault fault;
  Fault::Points counted = Fault::Points::writes;  // the kind of point counted
  int count = 0;
  bool fired = false;
};

Counter& counter() {
  static Counter c;
  return c;
}

// The error number of the latest failure this thread saw through the VFS:
// SQLite asks xGetLastError right after a failed call, as the unix VFS
// answers with errno. 0 when the latest failure was the system's own.
thread_local int injected_errno = 0;

// 0 to let the call through, else the code it fails with: `io_code` for a
// write or read error, SQLITE_FULL, SQLITE_IOERR_SHORT_READ or SQLITE_BUSY.
int at_point(Fault::Points kind, int io_code) {
  Counter& c = counter();
  std::lock_guard lock(c.mutex);
  if (kind != c.counted) return 0;
  ++c.count;
  if (c.armed == 0 || c.count < c.armed || (c.count > c.armed && !c.fault.lasting)) return 0;
  c.fired = true;
  injected_errno = 0;
  switch (c.fault.kind) {
    case Fault::Kind::full:
      return SQLITE_FULL;
    case Fault::Kind::short_read:
      return SQLITE_IOERR_SHORT_READ;
    case Fault::Kind::busy:
      return SQLITE_BUSY;
    case Fault::Kind::io:
    case Fault::Kind::read:
      break;
  }
  injected_errno = c.fault.system_errno;
  errno = c.fault.system_errno;
  return io_code;
}

// The VFS underneath: the default when the first FaultVfs was made.
sqlite3_vfs*& base_vfs() {
  static sqlite3_vfs* base = nullptr;
  return base;
}

struct FaultFile {
  sqlite3_file file;
  sqlite3_file* real;  // the base VFS's file, in the same allocation after this
};

sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<FaultFile*>(f)->real;
}

// A call that failed on its own replaces the injected number, as errno would.
int passed(int rc) {
  if (rc != SQLITE_OK) injected_errno = 0;
  return rc;
}

int file_close(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  const int rc = r->pMethods->xClose(r);
  return rc;
}
int file_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  sqlite3_file* r = real(f);
  const int rc = at_point(Fault::Points::reads, SQLITE_IOERR_READ);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // Half of what was asked arrives; SQLite expects the rest zero-filled.
    const int got = amount / 2;
    const int read = got > 0 ? r->pMethods->xRead(r, out, got, offset) : SQLITE_OK;
    if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) return passed(read);
    std::memset(static_cast<char*>(out) + got, 0, static_cast<size_t>(amount - got));
    return rc;
  }
  if (rc != 0) return rc;
  return passed(r->pMethods->xRead(r, out, amount, offset));
}
int file_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (const int rc = at_point(Fault::Points::writes, SQLITE_IOERR_WRITE); rc != 0) return rc;
  sqlite3_file* r = real(f);
  return passed(r->pMethods->xWrite(r, data, amount, offset));
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = at_point(Fault::Points::writes, SQLITE_IOERR_TRUNCATE); rc != 0) return rc;
  sqlite3_file* r = real(f);
  return passed(r->pMethods->xTruncate(r, size));
}
int file_sync(sqlite3_file* f, int flags) {
  if (const int rc = at_point(Fault::Points::writes, SQLITE_IOERR_FSYNC); rc != 0) return rc;
  sqlite3_file* r = real(f);
  return passed(r->pMethods->xSync(r, flags));
}
int file_size(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = real(f);
  return r->pMethods->xFileSize(r, size);
}
// A lock another program holds: SQLite calls its busy handler and asks again.
int file_lock(sqlite3_file* f, int level) {
  if (const int rc = at_point(Fault::Points::locks, SQLITE_BUSY); rc != 0) return rc;
  sqlite3_file* r = real(f);
  return passed(r->pMethods->xLock(r, level));
}
int file_unlock(sqlite3_file* f, int level) {
  sqlite3_file* r = real(f);
  return r->pMethods->xUnlock(r, level);
}
int file_reserved(sqlite3_file* f, int* out) {
  sqlite3_file* r = real(f);
  return r->pMethods->xCheckReservedLock(r, out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = real(f);
  return r->pMethods->xFileControl(r, op, arg);
}
int file_sector(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  return r->pMethods->xSectorSize(r);
}
int file_device(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  return r->pMethods->xDeviceCharacteristics(r);
}
int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  sqlite3_file* r = real(f);
  if (r->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return r->pMethods->xShmMap(r, region, size, extend, out);
}
// The log's write, checkpoint and recovery locks (its first three slots)
// taken exclusively: what another program's write transaction or checkpoint
// holds. Readers' marks are left alone: SQLite retries those itself for
// seconds before it gives up.
int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  constexpr int kWriterSlots = 3;
  const bool taken_exclusively =
      (flags & SQLITE_SHM_LOCK) != 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0;
  if (taken_exclusively && offset < kWriterSlots) {
    if (const int rc = at_point(Fault::Points::locks, SQLITE_BUSY); rc != 0) return rc;
  }
  sqlite3_file* r = real(f);
  return r->pMethods->xShmLock(r, offset, n, flags);
}
void shm_barrier(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  r->pMethods->xShmBarrier(r);
}
int shm_unmap(sqlite3_file* f, int remove) {
  sqlite3_file* r = real(f);
  return r->pMethods->xShmUnmap(r, remove);
}
int file_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  sqlite3_file* r = real(f);
  if (r->pMethods->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return r->pMethods->xFetch(r, offset, amount, out);
}
int file_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  sqlite3_file* r = real(f);
  if (r->pMethods->iVersion < 3) return SQLITE_OK;
  return r->pMethods->xUnfetch(r, offset, page);
}

const sqlite3_io_methods kMethods = {
    3,         file_close,  file_read,     file_write,   file_truncate, file_sync,   file_size,
    file_lock, file_unlock, file_reserved, file_control, file_sector,   file_device, shm_map,
    shm_lock,  shm_barrier, shm_unmap,     file_fetch,   file_unfetch,
};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<FaultFile*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->real->pMethods = nullptr;
  const int rc = base_vfs()->xOpen(base_vfs(), name, file->real, flags, out_flags);
  // SQLite closes a file whose methods are set, whatever xOpen answered.
  f->pMethods = file->real->pMethods != nullptr ? &kMethods : nullptr;
  return passed(rc);
}
int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return passed(base_vfs()->xDelete(base_vfs(), name, sync_dir));
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base_vfs()->xAccess(base_vfs(), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base_vfs()->xFullPathname(base_vfs(), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) {
  return base_vfs()->xDlOpen(base_vfs(), name);
}
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  base_vfs()->xDlError(base_vfs(), size, out);
}
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* name))(void) {
  return base_vfs()->xDlSym(base_vfs(), handle, name);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) {
  base_vfs()->xDlClose(base_vfs(), handle);
}
int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return base_vfs()->xRandomness(base_vfs(), size, out);
}
int vfs_sleep(sqlite3_vfs*, int micros) {
  return base_vfs()->xSleep(base_vfs(), micros);
}
int vfs_current_time(sqlite3_vfs*, double* out) {
  return base_vfs()->xCurrentTime(base_vfs(), out);
}
// The injected number while the latest failure was ours, else the system's.
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  if (injected_errno != 0) return injected_errno;
  return base_vfs()->xGetLastError(base_vfs(), size, out);
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return base_vfs()->xCurrentTimeInt64(base_vfs(), out);
}

sqlite3_vfs& fault_vfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs* base = base_vfs();
    sqlite3_vfs v{};
    v.iVersion = 2;  // the system-call overrides of version 3 stay the base VFS's
    v.szOsFile = static_cast<int>(sizeof(FaultFile)) + base->szOsFile;
    v.mxPathname = base->mxPathname;
    v.zName = "hourloom-fault";
    v.xOpen = vfs_open;
    v.xDelete = vfs_delete;
    v.xAccess = vfs_access;
    v.xFullPathname = vfs_full_pathname;
    v.xDlOpen = vfs_dl_open;
    v.xDlError = vfs_dl_error;
    v.xDlSym = vfs_dl_sym;
    v.xDlClose = vfs_dl_close;
    v.xRandomness = vfs_randomness;
    v.xSleep = vfs_sleep;
    v.xCurrentTime = vfs_current_time;
    v.xGetLastError = vfs_last_error;
    v.xCurrentTimeInt64 = vfs_current_time_int64;
    return v;
  }();
  return vfs;
}

void reset(int armed, const Fault& fault, Fault::Points counted) {
  Counter& c = counter();
  std::lock_guard lock(c.mutex);
  c.armed = armed;
  c.fault = fault;
  c.counted = counted;
  c.count = 0;
  c.fired = false;
}

}  // namespace

Fault::Points Fault::points() const {
  switch (kind) {
    case Kind::read:
    case Kind::short_read:
      return Points::reads;
    case Kind::busy:
      return Points::locks;
    case Kind::full:
    case Kind::io:
      break;
  }
  return Points::writes;
}

std::string Fault::name() const {
  std::string out;
  switch (kind) {
    case Kind::full:
      out = "full";
      break;
    case Kind::io:
      out = std::string("io ") + strerrorname_np(system_errno);
      break;
    case Kind::read:
      out = std::string("read ") + strerrorname_np(system_errno);
      break;
    case Kind::short_read:
      out = "short read";
      break;
    case Kind::busy:
      out = "busy";
      break;
  }
  if (lasting) out += " and later";
  return out;
}

std::vector<Fault> no_room_faults() {
  return {Fault::full(), Fault::io(ENOSPC), Fault::io(EDQUOT), Fault::io(EFBIG)};
}

std::vector<Fault> read_faults() {
  return {Fault::read(EIO), Fault::read(EIO).and_later()};
}

FaultVfs::FaultVfs() {
  if (base_vfs() == nullptr) base_vfs() = sqlite3_vfs_find(nullptr);
  reset(0, {}, Fault::Points::writes);
  // Registered once and never taken out: a connection opened through it
  // may outlive this object by the time its close runs.
  sqlite3_vfs_register(&fault_vfs(), 1);
  db::connection_reopen();
}

FaultVfs::~FaultVfs() {
  reset(0, {}, Fault::Points::writes);
  sqlite3_vfs_register(base_vfs(), 1);
  db::connection_reopen();
}

void FaultVfs::arm(int n, Fault fault) {
  reset(n, fault, fault.points());
}

void FaultVfs::disarm(Fault::Points counted) {
  reset(0, {}, counted);
}

int FaultVfs::points() const {
  Counter& c = counter();
  std::lock_guard lock(c.mutex);
  return c.count;
}

bool FaultVfs::fired() const {
  Counter& c = counter();
  std::lock_guard lock(c.mutex);
  return c.fired;
}

std::string database_rows() {
  std::string out;
  const auto tables = db::query_json(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY "
      "name");
  for (const auto& table : tables) {
    const std::string name = table["name"];
    auto rows = db::query_json("SELECT * FROM \"" + name + "\" ORDER BY rowid");
    for (auto& row : rows) row.erase("uid");  // made at random by each write
    out += name + ": " + rows.dump() + "\n";
  }
  return out;
}

bool shared_in_autocommit() {
  auto guard = db::CONNECTION.lock();
  return sqlite3_get_autocommit(guard.get()) != 0;
}

int each_fault_point(FaultVfs& vfs, const Fault& fault, const FaultLoop& loop, int limit) {
  // Failures of this test so far: a loop stops at its own first, not at an
  // earlier one.
  auto failures = [] {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
      n += result->GetTestPartResult(i).failed() ? 1 : 0;
    return n;
  };
  const int failed_before = failures();
  for (int n = 1; n <= limit; ++n) {
    static constexpr const char* kPointNames[] = {"write, sync or truncate", "read", "lock"};
    SCOPED_TRACE(std::string("the ") + kPointNames[static_cast<int>(fault.points())] + " number " +
                 std::to_string(n) + " failing as " + fault.name());
    if (loop.prepare) loop.prepare();
    vfs.arm(n, fault);
    loop.run();
    const bool fired = vfs.fired();
    const int points = vfs.points();
    vfs.disarm(fault.points());
    loop.check(fired);
    if (!fired || failures() != failed_before) return fired ? n : points;
  }
  ADD_FAILURE() << "the path still reached the armed point after " << limit << " runs";
  return limit;
}

}  // namespace testing_support
