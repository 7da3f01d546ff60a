#include "app/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/restore.h"
#include "archive/unzip.h"
#include "archive/zip.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "db/statement.h"
#include "platform/shell.h"
#include "shots/vault.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/random.h"
#include "util/settings.h"
#include "util/unfilled.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using crypto::Bytes;

constexpr std::string_view kMagic = "ZQB1";
constexpr size_t kHeader = 4 + crypto::kSaltSize;
constexpr size_t kSmallest = kHeader + crypto::kEnvelopeOverhead;  // 48
constexpr const char* kBadPassword = "backup.bad_password";
constexpr const char* kDamaged = "backup.damaged";
// The largest backup this program writes: an archive without ZIP64 inside
// the envelope. A larger file is no backup of ours, and is not read.
constexpr uint64_t kLargestFile = kSmallest + 0xFFFFFFFFull;
// A settings entry beyond this is no settings file; the current settings stay.
constexpr uint64_t kLargestSettings = (uint64_t{1} << 24) - 1;

using Fd = util::UniqueFd;

// --- The consistent copy of the database, beside it in the private data folder.

// The copy's temporaries are util's, for a target named after tracker.db.
fs::path copy_target() {
  const fs::path live = db::file_path();
  return live.parent_path() / (live.filename().string() + ".backup-copy");
}

// The copy's bytes, mapped from the (already unlinked) file: read straight
// from the file cache, without a second copy in memory.
class Mapped {
 public:
  Mapped(void* data, size_t size) : data_(data), size_(size) {}
  Mapped(Mapped&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  Mapped& operator=(Mapped&&) = delete;
  ~Mapped() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_;
  size_t size_;
};

}  // namespace

util::Result<void> database_vacuum_into(const fs::path& copy) {
  auto guard = db::CONNECTION.lock();
  // Prepared on its own rather than kept in the cache: it runs once a backup.
  db::Statement stmt(guard.get(), "VACUUM INTO ?1");
  if (!stmt.ok() || !stmt.bind({copy.string()}) || stmt.step() != SQLITE_DONE) {
    return util::Error{sqlite3_errmsg(guard.get())};
  }
  return {};
}

namespace {

std::atomic<int64_t> free_space_override{-1};

// Room on the folder's file system for bytes more; the system's text otherwise.
util::Result<void> room_for(const fs::path& folder, uint64_t bytes) {
  uint64_t free = 0;
  if (const int64_t forced = free_space_override.load(); forced >= 0) {
    free = static_cast<uint64_t>(forced);
  } else {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return {};  // unknown: a write that fails will tell
    free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  if (bytes > free) return util::file_error(folder, ENOSPC);
  return {};
}

// The live database's size in bytes, as its pages count it (0 when unknown).
uint64_t database_size() {
  auto guard = db::CONNECTION.lock();
  db::Statement stmt(guard.get(), "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
  if (!stmt.ok() || stmt.step() != SQLITE_ROW) return 0;
  return static_cast<uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(stmt.get(), 0)));
}

util::Result<Mapped> database_copy() {
  const fs::path folder = db::file_path().parent_path();
  if (auto room = room_for(folder, database_size()); !room) return util::Error{room.error()};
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
    }
  } remove{copy};
  if (auto vacuumed = database_vacuum_into(copy); !vacuumed) {
    if (vacuumed.error() == sqlite3_errstr(SQLITE_FULL)) return util::file_error(folder, ENOSPC);
    return util::Error{vacuumed.error()};
  }
  // Once open, the plain copy leaves the file system at once: a backup cut
  // short from here on leaves nothing behind.
  Fd fd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return util::file_error(copy, errno);
  ::unlink(copy.c_str());
  remove.done = true;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return util::file_error(copy, errno);
  if (st.st_size <= 0) return util::Error{copy.string() + ": empty copy"};
  const auto size = static_cast<size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (data == MAP_FAILED) return util::file_error(copy, errno);
  return Mapped(data, size);
}

// --- Reading a backup in pieces, into private files beside tracker.db.

// The envelope is read and decrypted in pieces of this size: memory stays a
// few pieces whatever the backup's size.
constexpr size_t kEnvelopePiece = size_t{1} << 20;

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

// SQLite's files beside a restore temporary: its name, then "-journal",
// "-wal" or "-shm". util names a temporary stem + 16 hex digits + ".tmp".
bool is_restore_side_file(std::string_view name, std::string_view stem) {
  for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    const std::string_view end = ".tmp";
    if (name.size() != stem.size() + 16 + end.size() + suffix.size() || !name.starts_with(stem) ||
        !name.ends_with(suffix)) {
      continue;
    }
    const std::string_view digits = name.substr(stem.size(), 16);
    const bool hex = std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (hex && name.substr(stem.size() + 16, end.size()) == end) return true;
  }
  return false;
}

// A named temporary that goes, with whatever SQLite made beside it, unless
// it was handed on.
class RestoreFile {
 public:
  explicit RestoreFile(util::Temporary temp) : temp_(std::move(temp)) {}
  RestoreFile(RestoreFile&& other) noexcept : temp_(std::move(other.temp_)) { other.temp_.path.clear(); }
  RestoreFile& operator=(RestoreFile&&) = delete;
  RestoreFile(const RestoreFile&) = delete;
  ~RestoreFile() {
    if (temp_.path.empty()) return;
    std::error_code ec;
    fs::remove(temp_.path, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(fs::path(temp_.path.string() + suffix), ec);
  }
  const fs::path& path() const { return temp_.path; }
  int fd() const { return temp_.fd.get(); }
  // Synced and closed, before SQLite opens the file: closing any descriptor
  // of a file drops every POSIX lock the process holds on it, the live
  // connection's too once this file has become tracker.db. 0 or the errno.
  int close_for_sqlite() {
    if (::fsync(temp_.fd.get()) != 0) return errno;
    return temp_.fd.close();
  }
  void handed_on() { temp_.path.clear(); }

 private:
  util::Temporary temp_;
};

// Reads exactly out.size() bytes at offset: 0, the errno, or -1 when the file ends first.
int pread_exactly(int fd, std::span<uint8_t> out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// One pass over the envelope of a backup file of `size` bytes whose head
// (magic, salt, nonce) is read: its plaintext goes in pieces to out, or
// nowhere when out is -1. Whether the tag vouches for what passed, or the
// error text of reading or writing.
util::Result<bool> envelope_pass(int source, const fs::path& source_path, uint64_t size, const crypto::Key& key,
                                 std::span<const uint8_t, kHeader + crypto::kNonceSize> head, int out) {
  crypto::EnvelopeOpener opener(key, head.subspan<kHeader, crypto::kNonceSize>());
  const uint64_t body = size - kSmallest;
  std::vector<uint8_t> cipher(kEnvelopePiece + crypto::kTagSize);
  std::vector<uint8_t> plain(kEnvelopePiece);
  struct Wipe {
    std::vector<uint8_t>& bytes;
    ~Wipe() { crypto::wipe(bytes); }
  } wipe{plain};
  std::array<uint8_t, crypto::kTagSize> tag{};
  for (uint64_t done = 0; done <= body;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kEnvelopePiece, body - done));
    // The tag comes with the last piece.
    const int failure = done + n < body ? pread_exactly(source, {cipher.data(), n}, kHeader + crypto::kNonceSize + done)
                                        : pread_exactly(source, {cipher.data(), n + tag.size()},
                                                        kHeader + crypto::kNonceSize + done);
    if (failure > 0) return util::file_error(source_path, failure);
    if (failure < 0) return false;  // shorter than it was a moment ago
    if (done + n == body) std::copy_n(cipher.begin() + static_cast<std::ptrdiff_t>(n), tag.size(), tag.begin());
    opener.update({cipher.data(), n}, plain.data());
    if (out >= 0) {
      const int written = util::write_all(out, {reinterpret_cast<const char*>(plain.data()), n});
      if (written != 0) return util::file_error(db::file_path().parent_path(), written);
    }
    done += n;
    if (done == body) break;
  }
  return opener.finish(tag);
}

// The archive of a backup file of `size` bytes, decrypted in pieces into an
// unnamed private file beside tracker.db. Nothing reads that file before the
// tag has vouched for every byte of it. "backup.bad_password" when the
// envelope does not open.
util::Result<Fd> archive_decrypt(int source, const fs::path& source_path, uint64_t size, std::string_view password) {
  if (auto room = room_for(db::file_path().parent_path(), size - kSmallest); !room) return util::Error{room.error()};
  std::array<uint8_t, kHeader + crypto::kNonceSize> head{};
  if (const int failure = pread_exactly(source, head, 0); failure != 0) {
    if (failure > 0) return util::file_error(source_path, failure);
    return util::Error{kBadPassword};
  }
  const crypto::Key key = crypto::key_derive(password, std::span(head).subspan<4, crypto::kSaltSize>());
  // A first pass writes nothing: a wrong password or a damaged file costs a
  // read, not a file of its size on the disk. It proves nothing about the
  // second, which checks the tag again over what it writes.
  auto checked = envelope_pass(source, source_path, size, key, head, -1);
  if (!checked) return util::Error{checked.error()};
  if (!checked.value()) return util::Error{kBadPassword};
  restore_step("verified");

  auto temp = restore_temp("archive");
  if (!temp) return util::Error{temp.error()};
  // Unnamed from here on: a restore cut short leaves nothing of it behind.
  ::unlink(temp->path.c_str());
  Fd out = std::move(temp->fd);
  auto opened = envelope_pass(source, source_path, size, key, head, out.get());
  if (!opened) return util::Error{opened.error()};
  if (!opened.value()) return util::Error{kBadPassword};
  return out;
}

// Header bytes 18 and 19: 2 marks a write-ahead-log database, 1 one with a
// rollback journal, as a fresh copy is. The live open turns it back into WAL.
void mark_rollback_journal(std::span<uint8_t> header) {
  if (header.size() >= 100 && header[18] == 2 && header[19] == 2) header[18] = header[19] = 1;
}

constexpr uint64_t kZipLimit = 0xFFFFFFFFu;  // the archive has no ZIP64: sizes fit 32 bits

// Deflate cannot expand data more than 1032 times: an entry that declares
// more is damaged or built to exhaust the disk, and is refused unread.
bool entry_size_plausible(const archive::ZipStat& st) {
  if (st.size >= kZipLimit) return false;
  if (st.method == archive::ZipStat::kStored) return st.size == st.packed;
  return st.size <= st.packed * 1032 + 1024;
}

// --- Checking and preparing the restored database before it is used.

constexpr char kSqliteHeader[] = "SQLite format 3";  // and its NUL: 16 bytes

uint32_t big_endian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The first 100 bytes of a database entry are its SQLite header: its magic,
// and a page count that (where the header vouches for it) times the page
// size is the entry's size. Read through a stream, so that an entry that is
// no database is refused before it is inflated whole.
bool database_header_fits(const archive::ZipReader& zip, const archive::ZipStat& st) {
  if (st.size < 100) return false;
  const auto head = zip.read_head(st, 100);
  if (!head || head->size() != 100 || std::memcmp(head->data(), kSqliteHeader, sizeof kSqliteHeader) != 0) return false;
  const std::vector<uint8_t>& header = *head;
  const uint32_t raw_page = (uint32_t{header[16]} << 8) | header[17];
  const uint64_t page = raw_page == 1 ? 65536 : raw_page;
  const uint32_t pages = big_endian32(&header[28]);
  const bool count_valid = pages != 0 && big_endian32(&header[24]) == big_endian32(&header[92]);
  return !count_valid || page * pages == st.size;
}

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

// The database inflated into file, synced, then checked and prepared in
// place on a private connection (see restored_database_check). From then on
// only SQLite opens the file.
util::Result<void> database_restored(RestoreFile& file) {
  std::array<uint8_t, 100> header{};
  if (pread_exactly(file.fd(), header, 0) != 0 || std::memcmp(header.data(), kSqliteHeader, sizeof kSqliteHeader) != 0) {
    return util::Error{kBackupBadFile};
  }
  const std::array<uint8_t, 100> before = header;
  mark_rollback_journal(header);
  if (header != before && ::pwrite(file.fd(), header.data() + 18, 2, 18) != 2) return util::file_error(file.path(), errno);
  if (const int failure = file.close_for_sqlite(); failure != 0) {
    return util::file_error(file.path(), failure);
  }
  {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.path().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) return util::Error{kBackupBadFile};
    if (auto checked = restored_database_check(db.get()); !checked) return util::Error{checked.error()};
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
  if (!db_stat || !entry_size_plausible(*db_stat) || !database_header_fits(*zip, *db_stat)) {
    return util::Error{kBackupBadFile};
  }
  if (auto room = room_for(db::file_path().parent_path(), db_stat->size); !room) return util::Error{room.error()};
  auto temp = restore_temp("database");
  if (!temp) return util::Error{temp.error()};
  Unpacked out{RestoreFile(std::move(*temp)), std::nullopt};
  if (auto read = zip->read_to_fd(*db_stat, out.database.fd(), db::file_path().parent_path());
      !read) {
    return util::Error{read.error()};
  }
  // Without a readable settings entry the current settings stay.
  const auto settings_stat = zip->find("settings.json");
  if (settings_stat && entry_size_plausible(*settings_stat)) {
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

util::Result<void> backup_write(const fs::path& target, std::string_view password) {
  // The file comes into being beside the target, renamed over it only when
  // whole; the target is refused first when it is one of the live files.
  auto temp = util::create_chosen_temporary(target);
  if (!temp) return util::Error{temp.error()};
  struct Discard {
    util::Temporary& temp;
    ~Discard() { util::discard_temporary(temp); }
  } discard{*temp};
  // The key derivation has a fixed cost and needs nothing but the password:
  // it runs beside the copy and the compression.
  const auto salt = util::random16();
  auto key = std::async(std::launch::async, [&] { return crypto::key_derive(password, salt); });

  // The copy and the settings come from one state: a restore swaps both
  // under the settings' write lock, which this read lock keeps out meanwhile.
  std::optional<util::Result<Mapped>> copy;
  std::string settings;
  restore_step("copying");
  util::settings_read([&](const util::Settings& current) {
    copy.emplace(database_copy());
    settings = util::settings_json(current);
  });
  if (!*copy) return util::Error{copy->error()};
  const std::span<const uint8_t> image = copy->value().bytes();
  const archive::ZipEntry entries[] = {{"tracker.db", image}, {"settings.json", std::string_view(settings)}};
  auto archive = archive::zip_build(entries, kBackupDeflateLevel);
  if (!archive) return util::Error{archive.error()};

  std::array<uint8_t, kHeader> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  std::memcpy(header.data() + kMagic.size(), salt.data(), salt.size());
  util::UnfilledBytes& plain = *archive;
  const Bytes envelope = crypto::blob_encrypt(key.get(), plain);
  crypto::wipe(plain.data(), plain.size());

  for (const std::span<const uint8_t> part : {std::span<const uint8_t>(header), std::span<const uint8_t>(envelope)}) {
    if (auto written = util::write_temporary(*temp, {reinterpret_cast<const char*>(part.data()), part.size()});
        !written) {
      return written;
    }
  }
  return util::commit_temporary(std::move(*temp), target);
}

util::Result<void> backup_read(const fs::path& source, std::string_view password) {
  // The cheap checks come first: the size and the magic, before the file is
  // read; the entry's sizes and its database header, before it is inflated.
  // The file is read in pieces and never held whole, nor anything inside it.
  std::optional<Unpacked> unpacked;
  {
    // Opened without waiting: a named pipe or a device would hold the open
    // until someone writes to it. Only a regular file is read.
    Fd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return util::file_error(source, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return util::file_error(source, errno);
    if (!S_ISREG(st.st_mode)) return util::Error{kBackupBadFile};
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return util::file_error(source, errno);
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    std::array<uint8_t, 4> magic{};
    if (size < magic.size() || pread_exactly(fd.get(), magic, 0) != 0 ||
        std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0) {
      return util::Error{kBackupBadFile};
    }
    // Ours, but too short to hold the header and the tag: cut short.
    if (size < kSmallest) return util::Error{kDamaged};
    if (size > kLargestFile) return util::Error{kBackupBadFile};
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
  if (unpacked->settings) settings_changes_apply(changed.previous, changed.stored);
  return {};
}

void backup_free_space_override(std::optional<uint64_t> bytes) {
  free_space_override = bytes ? static_cast<int64_t>(std::min<uint64_t>(*bytes, INT64_MAX)) : -1;
}

void backup_leftovers_clean() {
  restore_leftovers_finish();
  // What a backup or a restore cut short left beside tracker.db: the plain
  // copy, and the restore's database on the way in.
  for (const fs::path& target : {copy_target(), restore_temp_target("archive"), restore_temp_target("database")}) {
    util::temporaries_clean(target);
  }
  // The journal SQLite left beside a restored database whose check was cut short.
  const std::string stem = "." + restore_temp_target("database").filename().string() + ".hourloom-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db::file_path().parent_path(), ec)) {
    if (is_restore_side_file(entry.path().filename().string(), stem)) fs::remove(entry.path(), ec);
  }
}

}  // namespace app
