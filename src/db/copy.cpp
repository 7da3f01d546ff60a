#include "db/copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "db/connection.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "util/files/descriptors.h"
#include "util/files/temporaries.h"
#include "util/io.h"

namespace db {
namespace {

namespace fs = std::filesystem;

// The live database's size in bytes, as its pages count it (0 when unknown).
uint64_t database_size() {
  auto guard = CONNECTION.lock();
  Statement stmt(guard.get(),
                 "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
  if (!stmt.ok() || stmt.step() != SQLITE_ROW) return 0;
  return static_cast<uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(stmt.get(), 0)));
}

}  // namespace

util::Result<void> vacuum_into(const fs::path& copy) {
  auto guard = CONNECTION.lock();
  // Prepared on its own rather than kept in the cache: it runs once a backup.
  Statement stmt(guard.get(), "VACUUM INTO ?1");
  if (!stmt.ok() || !stmt.bind({copy.string()}) || stmt.step() != SQLITE_DONE) {
    // A copy that found no room names the folder and the system's reason.
    sqlite3* db = guard.get();
    if (const int err = no_room_errno(sqlite3_extended_errcode(db), sqlite3_system_errno(db));
        err != 0) {
      return util::file_error(copy.parent_path(), err);
    }
    return util::Error{sqlite3_errmsg(guard.get())};
  }
  return {};
}

MappedCopy::MappedCopy(MappedCopy&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}

MappedCopy::~MappedCopy() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

fs::path copy_target() {
  const fs::path live = file_path();
  return live.parent_path() / (live.filename().string() + ".backup-copy");
}

util::Result<MappedCopy> copy_live() {
  const fs::path folder = file_path().parent_path();
  if (auto room = util::room_for(folder, database_size()); !room) return util::Error{room.error()};
  // An empty private file of the program's own name, which VACUUM INTO
  // fills; ours is closed first, since SQLite owns the files it opens.
  auto temp = util::create_temporary(copy_target());
  if (!temp) return util::Error{temp.error()};
  const fs::path copy = temp->path;
  temp->fd.close();
  struct Remove {
    const fs::path& path;
    bool done = false;
    ~Remove() {
      if (!done) ::unlink(path.c_str());  // on every path, failures included
      // A copy that failed part-way (a read of the live file refused) leaves
      // its own rollback journal beside it.
      ::unlink((path.native() + "-journal").c_str());
    }
  } remove{copy};
  if (auto vacuumed = vacuum_into(copy); !vacuumed) return util::Error{vacuumed.error()};
  // Once open, the plain copy leaves the file system at once.
  util::UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return util::file_error(copy, errno);
  ::unlink(copy.c_str());
  remove.done = true;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return util::file_error(copy, errno);
  if (st.st_size <= 0) return util::Error{copy.string() + ": empty copy"};
  const auto size = static_cast<size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (data == MAP_FAILED) return util::file_error(copy, errno);
  return MappedCopy(data, size);
}

}  // namespace db
