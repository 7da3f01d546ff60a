// Reading a backup for a restore: the cheap checks, the envelope decrypted
// and the archive unpacked in pieces into private files beside tracker.db,
// its database checked, then the swap; and the clean-up at start of what a
// backup or a restore cut short left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "app/backup.h"
#include "app/commands.h"
#include "app/restore.h"
#include "archive/unzip.h"
#include "crypto/crypto.h"
#include "crypto/envelope_file.h"
#include "db/connection.h"
#include "db/copy.h"
#include "db/file_checks.h"
#include "platform/shell.h"
#include "shots/vault.h"
#include "util/fail_points.h"
#include "util/files/chosen_read.h"
#include "util/files/descriptors.h"
#include "util/files/temporaries.h"
#include "util/io.h"
#include "util/paths.h"
#include "util/settings/settings.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBadPassword = "backup.bad_password";
constexpr const char* kDamaged = "backup.damaged";
// A settings entry beyond this is no settings file; the current settings stay.
constexpr uint64_t kLargestSettings = (uint64_t{1} << 24) - 1;

using Fd = util::UniqueFd;

// --- Reading a backup in pieces, into private files beside tracker.db.

// The restore's temporaries are util's, for targets named after tracker.db
// (see backup_leftovers_clean).
fs::path restore_temp_target(std::string_view what) {
  const fs::path live = db::file_path();
  return live.parent_path() / (live.filename().string() + ".restore-" + std::string(what));
}

// A private temporary beside tracker.db, read back through its one
// descriptor, which holds its lock.
util::Result<util::Temporary> restore_temp(std::string_view what) {
  return util::create_temporary(restore_temp_target(what));
}

// SQLite's files beside one of the target's temporaries: its exact name,
// then "-journal", "-wal" or "-shm".
bool is_sqlite_side_file(std::string_view name, const fs::path& target) {
  for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    if (name.ends_with(suffix) &&
        util::is_temporary_of(name.substr(0, name.size() - suffix.size()), target)) {
      return true;
    }
  }
  return false;
}

// A named temporary that goes, with whatever SQLite made beside it, unless
// it was handed on.
class RestoreFile {
 public:
  explicit RestoreFile(util::Temporary temp) : temp_(std::move(temp)) {}
  RestoreFile(RestoreFile&& other) noexcept : temp_(std::move(other.temp_)) {
    other.temp_.path.clear();
  }
  RestoreFile& operator=(RestoreFile&&) = delete;
  RestoreFile(const RestoreFile&) = delete;
  ~RestoreFile() {
    if (temp_.path.empty()) return;
    std::error_code ec;
    fs::remove(temp_.path, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      fs::remove(fs::path(temp_.path.string() + suffix), ec);
  }
  const fs::path& path() const { return temp_.path; }
  int fd() const { return temp_.fd.get(); }
  // Synced and closed, before SQLite opens the file: closing any descriptor
  // of a file drops every POSIX lock the process holds on it, the live
  // connection's too once this file has become tracker.db. 0 or the errno.
  int close_for_sqlite() {
    if (util::sys::fsync(temp_.fd.get()) != 0) return errno;
    return temp_.fd.close();
  }
  void handed_on() { temp_.path.clear(); }

 private:
  util::Temporary temp_;
};

// The archive of a backup file of `size` bytes, decrypted in pieces into an
// unnamed private file beside tracker.db. Nothing reads that file before the
// tag has vouched for every byte of it. "backup.bad_password" when the
// envelope does not open.
util::Result<Fd> archive_decrypt(int source, const fs::path& source_path, uint64_t size,
                                 std::string_view password) {
  const fs::path folder = db::file_path().parent_path();
  if (auto room = util::room_for(folder, size - crypto::kEnvelopeFileSmallest); !room) {
    return util::Error{room.error()};
  }
  crypto::EnvelopeFileHead head{};
  if (const int failure = util::pread_exactly(source, head, 0); failure != 0) {
    if (failure > 0) return util::file_error(source_path, failure);
    return util::Error{kBadPassword};
  }
  const crypto::Key key = crypto::envelope_file_key(password, head);
  // A first pass writes nothing: a wrong password or a damaged file costs a
  // read, not a file of its size on the disk. It proves nothing about the
  // second, which checks the tag again over what it writes.
  auto checked = crypto::envelope_file_pass(source, source_path, size, key, head, nullptr);
  if (!checked) return util::Error{checked.error()};
  if (!checked.value()) return util::Error{kBadPassword};
  restore_step("verified");

  auto temp = restore_temp("archive");
  if (!temp) return util::Error{temp.error()};
  // Unnamed from here on: a restore cut short leaves nothing of it behind.
  ::unlink(temp->path.c_str());
  Fd out = std::move(temp->fd);
  const auto write = [&](std::span<const uint8_t> plain) -> util::Result<void> {
    const int written =
        util::write_all(out.get(), {reinterpret_cast<const char*>(plain.data()), plain.size()});
    if (written != 0) return util::file_error(folder, written);
    return {};
  };
  auto opened = crypto::envelope_file_pass(source, source_path, size, key, head, write);
  if (!opened) return util::Error{opened.error()};
  if (!opened.value()) return util::Error{kBadPassword};
  return out;
}

// --- Checking and preparing the restored database before it is used.

// The database entry's SQLite header fits the entry's size. Read through a
// stream, so that an entry that is no database is refused before it is
// inflated whole.
bool database_header_fits(const archive::ZipReader& zip, const archive::ZipStat& st) {
  if (st.size < db::kFileHeaderSize) return false;
  const auto head = zip.read_head(st, db::kFileHeaderSize);
  return head && db::file_header_fits(*head, st.size);
}

// The database inflated into file, synced, then checked and prepared in
// place on a private connection (see restored_database_check). From then on
// only SQLite opens the file.
util::Result<void> database_restored(RestoreFile& file) {
  std::array<uint8_t, db::kFileHeaderSize> header{};
  if (util::pread_exactly(file.fd(), header, 0) != 0 || !db::file_magic_ok(header))
    return util::Error{kBackupBadFile};
  const std::array<uint8_t, db::kFileHeaderSize> before = header;
  db::mark_rollback_journal(header);
  if (header != before && util::sys::pwrite(file.fd(), header.data() + 18, 2, 18) != 2)
    return util::file_error(file.path(), errno);
  if (const int failure = file.close_for_sqlite(); failure != 0) {
    return util::file_error(file.path(), failure);
  }
  {
    auto db = db::CheckConnection::open(file.path());
    if (!db) return util::Error{kBackupBadFile};
    if (auto checked = restored_database_check(*db); !checked) return util::Error{checked.error()};
  }  // its changes are synced as SQLite commits them
  return {};
}

// What a decrypted archive holds: its database inflated into a private file
// beside tracker.db, and its settings when they are readable.
struct Unpacked {
  RestoreFile database;
  std::optional<util::Settings> settings;
};

util::Result<Unpacked> archive_unpack(int archive_fd) {
  auto zip = archive::ZipReader::open_fd(archive_fd);
  if (!zip) return util::Error{kBackupBadFile};
  // The entry's declared sizes and its database header, before anything is
  // inflated or any room taken for it.
  const auto db_stat = zip->find("tracker.db");
  if (!db_stat || !archive::entry_size_plausible(*db_stat) ||
      !database_header_fits(*zip, *db_stat)) {
    return util::Error{kBackupBadFile};
  }
  if (auto room = util::room_for(db::file_path().parent_path(), db_stat->size); !room) {
    return util::Error{room.error()};
  }
  auto temp = restore_temp("database");
  if (!temp) return util::Error{temp.error()};
  Unpacked out{RestoreFile(std::move(*temp)), std::nullopt};
  if (auto read = zip->read_to_fd(*db_stat, out.database.fd(), db::file_path().parent_path());
      !read) {
    return util::Error{read.error()};
  }
  // Without a readable settings entry the current settings stay.
  const auto settings_stat = zip->find("settings.json");
  if (settings_stat && archive::entry_size_plausible(*settings_stat)) {
    if (auto read = zip->read(*settings_stat, kLargestSettings)) {
      const std::string_view text(reinterpret_cast<const char*>(read->data()), read->size());
      if (auto parsed = util::settings_parse(text)) out.settings = std::move(parsed).value();
      crypto::wipe(*read);
    }
  }
  return out;
}

bool same_vault(const util::Settings& a, const util::Settings& b) {
  return a.vault_pub == b.vault_pub && a.vault_secret == b.vault_secret;
}

}  // namespace

util::Result<void> backup_read(const fs::path& source, std::string_view password) {
  // The cheap checks come first: the size and the magic, before the file is
  // read; the entry's sizes and its database header, before it is inflated.
  // The file is read in pieces and never held whole, nor anything inside it.
  std::optional<Unpacked> unpacked;
  {
    // Never one of the live files (closing it would drop the database's
    // locks), and opened without waiting: a named pipe or a device would hold
    // the open until someone writes to it. Only a regular file is read.
    auto chosen = util::open_chosen_for_reading(source);
    if (!chosen) return util::Error{chosen.error()};
    Fd fd = std::move(chosen).value();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return util::file_error(source, errno);
    if (!S_ISREG(st.st_mode)) return util::Error{kBackupBadFile};
    if (const int flags = ::fcntl(fd.get(), F_GETFL);
        flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return util::file_error(source, errno);
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    std::array<uint8_t, crypto::kEnvelopeFileMagic.size()> magic{};
    if (size < magic.size() || util::pread_exactly(fd.get(), magic, 0) != 0 ||
        std::memcmp(magic.data(), crypto::kEnvelopeFileMagic.data(), magic.size()) != 0) {
      return util::Error{kBackupBadFile};
    }
    // Ours, but too short to hold the header and the tag: cut short.
    if (size < crypto::kEnvelopeFileSmallest) return util::Error{kDamaged};
    if (size > crypto::kEnvelopeFileLargest) return util::Error{kBackupBadFile};
    auto archive = archive_decrypt(fd.get(), source, size, password);
    if (!archive) return util::Error{archive.error()};
    fd.close();
    auto opened = archive_unpack(archive->get());
    if (!opened) return util::Error{opened.error()};
    unpacked.emplace(std::move(opened).value());
  }  // the archive's file goes here
  if (auto restored = database_restored(unpacked->database); !restored) return restored;

  // Only now does anything live change.
  auto committed = restore_commit(unpacked->database.path(), unpacked->settings);
  if (!committed) return util::Error{committed.error()};
  unpacked->database.handed_on();

  // The tray's language may come from the restored database.
  platform::shell().tray_menu_rebuild();
  platform::shell().tray_refresh();
  const RestoredSettings& changed = committed.value();
  // The key in memory belongs to the vault that was just replaced.
  if (!same_vault(changed.previous, changed.stored)) shots::vault_lock();
  // The restore is done whatever the autostart entry does: one that cannot
  // follow keeps its setting as the entry is, and the settings page shows it.
  if (unpacked->settings) (void)settings_changes_apply(changed.previous, changed.stored);
  return {};
}

void backup_leftovers_clean() {
  restore_leftovers_finish();
  // What a backup or a restore cut short left beside tracker.db: the plain
  // copy, and the restore's database on the way in.
  for (const fs::path& target :
       {db::copy_target(), restore_temp_target("archive"), restore_temp_target("database")}) {
    util::temporaries_clean(target);
  }
  // The journal SQLite left beside a restored database whose check was cut
  // short, or beside the plain copy when a backup was killed during it.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db::file_path().parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (is_sqlite_side_file(name, restore_temp_target("database")) ||
        is_sqlite_side_file(name, db::copy_target())) {
      fs::remove(entry.path(), ec);
    }
  }
}

}  // namespace app
