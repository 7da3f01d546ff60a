#include "app/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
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
constexpr const char* kBadFile = "backup.bad_file";
constexpr const char* kBadPassword = "backup.bad_password";
// The largest backup this program writes: an archive without ZIP64 inside
// the envelope. A larger file is no backup of ours, and is not read.
constexpr uint64_t kLargestFile = kSmallest + 0xFFFFFFFFull;
// A settings entry beyond this is no settings file; the current settings stay.
constexpr uint64_t kLargestSettings = (uint64_t{1} << 24) - 1;
// Private folders of backups in progress, in the system's temporary folder.
constexpr std::string_view kCopyFolderPrefix = "hourloom-backup-";

std::string os_error(const std::string& what) {
  const int error = errno;
  return util::file_error(what, error).text;
}

using Fd = util::UniqueFd;

std::optional<Bytes> read_all(int fd) {
  Bytes out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

// --- The consistent copy of the database, in a private folder.

// The private folder holds the lock on itself for as long as the backup runs,
// so that the start-up clean-up can tell a folder whose backup died from one
// in use by another instance (with another data folder) at this moment.
class CopyFolder {
 public:
  CopyFolder() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / (std::string(kCopyFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = os_error("temporary folder");
      return;
    }
    path_ = pattern;
    lock_fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX | LOCK_NB);
  }
  ~CopyFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);  // on every path, failures included
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  CopyFolder(const CopyFolder&) = delete;
  CopyFolder& operator=(const CopyFolder&) = delete;

  const std::string& error() const { return error_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::string error_;
  int lock_fd_ = -1;
};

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

util::Result<Mapped> database_copy() {
  CopyFolder folder;
  if (!folder.error().empty()) return util::Error{folder.error()};
  const fs::path copy = folder.path() / ("zq-backup-" + std::to_string(util::now_secs()) + ".db");
  if (auto vacuumed = database_vacuum_into(copy); !vacuumed) return util::Error{vacuumed.error()};
  // Once open, the plain copy leaves the file system at once: a backup cut
  // short from here on leaves nothing behind.
  Fd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return util::Error{os_error(copy.string())};
  ::unlink(copy.c_str());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return util::Error{os_error(copy.string())};
  if (st.st_size <= 0) return util::Error{copy.string() + ": empty copy"};
  const auto size = static_cast<size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (data == MAP_FAILED) return util::Error{os_error(copy.string())};
  return Mapped(data, size);
}

// --- The database as an image in memory.

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

// A private in-memory database over a buffer from sqlite3_malloc64 holding
// size bytes of image, with room for capacity: its image is read and written
// whole, without a copy. The buffer is SQLite's from here on, failure or not.
Db memory_open(unsigned char* buffer, sqlite3_int64 size, sqlite3_int64 capacity) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
    sqlite3_close(raw);
    sqlite3_free(buffer);
    return nullptr;
  }
  Db db(raw);
  const unsigned flags = SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE;
  if (sqlite3_deserialize(raw, "main", buffer, size, capacity, flags) != SQLITE_OK) return nullptr;
  return db;
}

// The bytes of an in-memory database, valid while it stays open and unchanged.
std::span<uint8_t> memory_image(sqlite3* db) {
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY);
  if (image == nullptr || size <= 0) return {};
  return {image, static_cast<size_t>(size)};
}

// Header bytes 18 and 19: 2 marks a write-ahead-log database, 1 one with a
// rollback journal, as a fresh copy is. The live open turns it back into WAL.
void mark_rollback_journal(std::span<uint8_t> image) {
  if (image.size() >= 100 && image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
}

constexpr uint64_t kZipLimit = 0xFFFFFFFFu;  // the archive has no ZIP64: sizes fit 32 bits

// Deflate cannot expand data more than 1032 times: an entry that declares
// more is damaged or built to exhaust memory, and is refused unread.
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

// The restored image, checked and prepared in memory (see
// restored_database_check). The buffer is SQLite's from here on.
util::Result<Db> database_restored(unsigned char* buffer, sqlite3_int64 size) {
  const std::span<uint8_t> image(buffer, static_cast<size_t>(size));
  if (image.size() < 100 || std::memcmp(image.data(), kSqliteHeader, sizeof kSqliteHeader) != 0) {
    sqlite3_free(buffer);
    return util::Error{kBadFile};
  }
  mark_rollback_journal(image);
  Db db = memory_open(buffer, size, size);
  if (!db) return util::Error{kBadFile};
  if (auto checked = restored_database_check(db.get()); !checked) return util::Error{checked.error()};
  return db;
}

// The written file opens read-only as a database and shows its schema.
bool database_opens(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return false;
  db::Statement stmt(db.get(), "SELECT COUNT(*) FROM sqlite_schema");
  return stmt.ok() && stmt.step() == SQLITE_ROW;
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

  auto copy = database_copy();
  if (!copy) return util::Error{copy.error()};
  const std::span<const uint8_t> image = copy->bytes();
  const std::string settings = util::settings_json(util::settings_get());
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
  Bytes file;
  {
    Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return util::Error{os_error(source.string())};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return util::Error{os_error(source.string())};
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kSmallest) ||
        static_cast<uint64_t>(st.st_size) > kLargestFile) {
      return util::Error{kBadFile};
    }
    std::array<char, 4> magic{};
    if (::pread(fd.get(), magic.data(), magic.size(), 0) != static_cast<ssize_t>(magic.size()) ||
        std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0) {
      return util::Error{kBadFile};
    }
    auto bytes = read_all(fd.get());
    if (!bytes) return util::Error{os_error(source.string())};
    file = std::move(*bytes);
  }
  if (file.size() < kSmallest || std::memcmp(file.data(), kMagic.data(), kMagic.size()) != 0) return util::Error{kBadFile};

  auto archive = [&]() -> std::optional<Bytes> {
    const auto bytes = std::span<const uint8_t>(file);
    const crypto::Key key = crypto::key_derive(password, bytes.subspan(4).first<crypto::kSaltSize>());
    return crypto::blob_decrypt(key, bytes.subspan(kHeader));
  }();
  file = Bytes();
  if (!archive) return util::Error{kBadPassword};

  util::Result<Db> restored = util::Error{kBadFile};
  std::string settings_text;
  {
    auto zip = archive::ZipReader::open(*archive);
    if (!zip) return util::Error{kBadFile};
    const auto db_stat = zip->find("tracker.db");
    if (!db_stat || !entry_size_plausible(*db_stat) || !database_header_fits(*zip, *db_stat)) {
      return util::Error{kBadFile};
    }
    // Straight into SQLite's own buffer: the image is checked and prepared in
    // memory, and written out once.
    auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(std::max<uint64_t>(db_stat->size, 1)));
    if (buffer == nullptr) return util::Error{"out of memory"};
    if (auto read = zip->read_into(*db_stat, {buffer, static_cast<size_t>(db_stat->size)}); !read) {
      sqlite3_free(buffer);
      return read;
    }
    restored = database_restored(buffer, static_cast<sqlite3_int64>(db_stat->size));
    // Without a readable settings entry the current settings stay.
    const auto settings_stat = zip->find("settings.json");
    if (settings_stat && entry_size_plausible(*settings_stat)) {
      if (auto read = zip->read(*settings_stat, kLargestSettings)) {
        settings_text.assign(reinterpret_cast<const char*>(read->data()), read->size());
        crypto::wipe(*read);
      }
    }
  }
  crypto::wipe(*archive);
  if (!restored) return util::Error{restored.error()};
  std::optional<util::Settings> settings;
  if (auto parsed = util::settings_parse(settings_text)) settings = std::move(parsed).value();
  crypto::wipe(reinterpret_cast<uint8_t*>(settings_text.data()), settings_text.size());

  // The new database is written out beside tracker.db and checked; only then
  // does anything live change.
  const fs::path live = db::file_path();
  // Kept open (and so locked) until the swap has taken it or it is dropped.
  util::Temporary staged;
  {
    const Db& database = *restored;
    const std::span<uint8_t> image = memory_image(database.get());
    if (image.empty()) return util::Error{kBadFile};
    auto temp = util::create_temporary(live);
    util::Result<void> written = temp ? util::Result<void>() : util::Error{temp.error()};
    if (written) written = util::write_temporary(*temp, {reinterpret_cast<const char*>(image.data()), image.size()});
    if (written) written = util::sync_temporary(*temp);
    crypto::wipe(image.data(), image.size());
    if (!written) return written;
    staged = std::move(*temp);
  }
  const fs::path fresh = staged.path;
  restored = util::Error{kBadFile};  // the image in memory goes
  auto drop = [&] {
    std::error_code ec;
    fs::remove(fresh, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(fs::path(fresh.string() + suffix), ec);
  };
  if (!database_opens(fresh)) {
    drop();
    return util::Error{kBadFile};
  }
  auto committed = restore_commit(fresh, settings);
  if (!committed) {
    drop();
    return util::Error{committed.error()};
  }

  // The tray's language may come from the restored database.
  platform::shell().tray_menu_rebuild();
  platform::shell().tray_refresh();
  const RestoredSettings& changed = committed.value();
  // The key in memory belongs to the vault that was just replaced.
  if (!same_vault(changed.previous, changed.stored)) shots::vault_lock();
  if (settings) settings_changes_apply(changed.previous, changed.stored);
  return {};
}

void backup_leftovers_clean() {
  restore_leftovers_finish();
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kCopyFolderPrefix, 0) != 0) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    // A folder whose lock can be taken has no backup running in it any more.
    Fd dir(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dir.valid() || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace app
