#include "app/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>
#include <variant>

#include "app/commands.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "platform/shell.h"
#include "shots/vault.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/random.h"
#include "util/settings.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using crypto::Bytes;

constexpr std::string_view kMagic = "ZQB1";
constexpr size_t kHeader = 4 + crypto::kSaltSize;
constexpr size_t kSmallest = kHeader + crypto::kEnvelopeOverhead;  // 48
constexpr const char* kBadFile = "backup.bad_file";
constexpr const char* kBadPassword = "backup.bad_password";
// Private folders of backups in progress, in the system's temporary folder.
constexpr std::string_view kCopyFolderPrefix = "hourloom-backup-";

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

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

void sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// Writes the parts, in order, to a new private file in the folder (mode 0600), synced;
// its path, or the error text.
std::variant<fs::path, std::string> write_temp_beside(const fs::path& folder, const std::string& prefix,
                                                      std::initializer_list<std::span<const uint8_t>> parts) {
  std::string pattern = (folder / (prefix + "XXXXXX")).string();
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.fd < 0) return os_error(pattern);
  const fs::path path = pattern;
  bool written = true;
  for (const auto& part : parts) written = written && write_all(fd.fd, part);
  if (!written || ::fsync(fd.fd) != 0) {
    const std::string error = os_error(path.string());
    ::unlink(path.c_str());
    return error;
  }
  if (::close(fd.fd) != 0) {
    fd.fd = -1;
    const std::string error = os_error(path.string());
    ::unlink(path.c_str());
    return error;
  }
  fd.fd = -1;
  return path;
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

std::variant<Bytes, std::string> database_copy() {
  CopyFolder folder;
  if (!folder.error().empty()) return folder.error();
  const fs::path copy = folder.path() / ("zq-backup-" + std::to_string(util::now_secs()) + ".db");
  {
    auto guard = db::CONNECTION.lock();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(guard.get(), "VACUUM INTO ?1", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, copy.c_str(), -1, SQLITE_TRANSIENT);
      rc = sqlite3_step(stmt);
    }
    std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(guard.get());
    sqlite3_finalize(stmt);
    if (!error.empty()) return error;
  }
  // Once open, the plain copy leaves the file system at once: a backup cut
  // short from here on leaves nothing behind.
  Fd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return os_error(copy.string());
  ::unlink(copy.c_str());
  auto bytes = read_all(fd.fd);
  if (!bytes) return os_error(copy.string());
  return std::move(*bytes);
}

// --- The archive.

struct ZipFree {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

std::string zip_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

std::variant<Bytes, std::string> archive_build(const Bytes& database, const std::string& settings) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> out(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!out) return zip_text(&error);
  zip_source_keep(out.get());  // read back after the archive is finished
  std::unique_ptr<zip_t, ZipFree> zip(zip_open_from_source(out.get(), ZIP_TRUNCATE, &error));
  if (!zip) {
    zip_source_free(out.get());  // the keep above
    return zip_text(&error);
  }
  zip_error_fini(&error);

  auto add = [&](const char* name, const void* data, size_t size) -> std::optional<std::string> {
    zip_source_t* src = zip_source_buffer(zip.get(), data, size, 0);
    if (src == nullptr) return zip_strerror(zip.get());
    const zip_int64_t index = zip_file_add(zip.get(), name, src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      return zip_strerror(zip.get());
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // 1980-01-01 00:00:00, the earliest date a ZIP entry can carry.
    if (zip_set_file_compression(zip.get(), i, ZIP_CM_DEFLATE, kBackupDeflateLevel) != 0 ||
        zip_file_set_dostime(zip.get(), i, 0, (0 << 9) | (1 << 5) | 1, 0) != 0) {
      return zip_strerror(zip.get());
    }
    return std::nullopt;
  };
  if (auto e = add("tracker.db", database.data(), database.size())) return *e;
  if (auto e = add("settings.json", settings.data(), settings.size())) return *e;
  if (zip_close(zip.get()) != 0) return std::string(zip_strerror(zip.get()));
  (void)zip.release();  // closed: nothing left to discard

  zip_stat_t st;
  if (zip_source_stat(out.get(), &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
      zip_source_open(out.get()) != 0) {
    return std::string(zip_error_strerror(zip_source_error(out.get())));
  }
  Bytes bytes(st.size);
  const zip_int64_t n = zip_source_read(out.get(), bytes.data(), bytes.size());
  zip_source_close(out.get());
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::string("archive: short read");
  return bytes;
}

// An entry read whole; the error text when decompressing fails. The CRC of
// the entry is checked by the reader at its end.
std::variant<Bytes, std::string> entry_read(zip_t* zip, zip_int64_t index) {
  zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return std::string(zip_strerror(zip));
  Bytes out;
  uint8_t buf[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buf, sizeof buf);
    if (n < 0) {
      std::string error = zip_error_strerror(zip_file_get_error(file));
      zip_fclose(file);
      return error;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  if (zip_fclose(file) != 0) return std::string(zip_strerror(zip));
  return out;
}

// --- Checking and preparing the restored database before it is used.

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

bool single_text(sqlite3* db, const char* sql, std::string& out) {
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
  if (ok) {
    const auto* text = sqlite3_column_text(stmt, 0);
    out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  return ok;
}

// A file that SQLite reads as a sound database: its header, a read-only open
// and a quick check.
bool database_sound(const fs::path& path, const Bytes& bytes) {
  static constexpr char kHeader[] = "SQLite format 3";  // and its NUL: 16 bytes
  if (bytes.size() < 100 || std::memcmp(bytes.data(), kHeader, sizeof kHeader) != 0) return false;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return false;
  std::string result;
  return single_text(db.get(), "PRAGMA quick_check", result) && result == "ok";
}

// The restored file as start-up would leave it: a rollback journal (the live
// database turns it back into WAL when it opens), and the session that was
// running when the backup was made closed at the backup's own heartbeat.
std::optional<std::string> database_prepare(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return std::string(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(db.get(), 5000);
  std::string mode;
  if (!single_text(db.get(), "PRAGMA journal_mode=DELETE", mode)) return std::string(sqlite3_errmsg(db.get()));

  std::string alive;
  int64_t heartbeat = util::now_secs();
  if (single_text(db.get(), "SELECT v FROM kv WHERE k = 'alive'", alive)) {
    // The heartbeat is a signed decimal; anything else counts as missing.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(alive.c_str(), &end, 10);
    if (errno == 0 && end != alive.c_str() && *end == '\0') heartbeat = v;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "UPDATE sessions SET end = MAX(start, ?1) WHERE end IS NULL", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(stmt, 1, heartbeat);
    sqlite3_step(stmt);  // a database without that table gets it empty when opened
  }
  sqlite3_finalize(stmt);
  sqlite3* closing = db.release();
  if (sqlite3_close(closing) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(closing);
    sqlite3_close_v2(closing);
    return error;
  }
  return std::nullopt;
}

bool same_vault(const util::Settings& a, const util::Settings& b) {
  return a.vault_pub == b.vault_pub && a.vault_secret == b.vault_secret;
}

}  // namespace

std::optional<std::string> backup_write(const fs::path& target, std::string_view password) {
  auto copy = database_copy();
  if (auto* e = std::get_if<std::string>(&copy)) return *e;
  auto archive = archive_build(std::get<Bytes>(copy), util::settings_json(util::settings_get()));
  crypto::wipe(std::get<Bytes>(copy));
  if (auto* e = std::get_if<std::string>(&archive)) return *e;

  const auto salt = util::random16();
  const crypto::Key key = crypto::key_derive(password, salt);
  std::array<uint8_t, kHeader> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  std::memcpy(header.data() + kMagic.size(), salt.data(), salt.size());
  const Bytes envelope = crypto::blob_encrypt(key, std::get<Bytes>(archive));
  crypto::wipe(std::get<Bytes>(archive));

  // A new file beside the target, renamed over it only when whole.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto temp = write_temp_beside(folder, "." + target.filename().string() + ".", {header, envelope});
  if (auto* e = std::get_if<std::string>(&temp)) return *e;
  const fs::path& written = std::get<fs::path>(temp);
  if (::rename(written.c_str(), target.c_str()) != 0) {
    const std::string error = os_error(target.string());
    ::unlink(written.c_str());
    return error;
  }
  sync_folder(folder);
  return std::nullopt;
}

std::optional<std::string> backup_read(const fs::path& source, std::string_view password) {
  Bytes file;
  {
    Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return os_error(source.string());
    auto bytes = read_all(fd.fd);
    if (!bytes) return os_error(source.string());
    file = std::move(*bytes);
  }
  if (file.size() < kSmallest || std::memcmp(file.data(), kMagic.data(), kMagic.size()) != 0) return kBadFile;

  auto archive = [&]() -> std::optional<Bytes> {
    const auto bytes = std::span<const uint8_t>(file);
    const crypto::Key key = crypto::key_derive(password, bytes.subspan(4).first<crypto::kSaltSize>());
    return crypto::blob_decrypt(key, bytes.subspan(kHeader));
  }();
  if (!archive) return kBadPassword;

  Bytes database;
  std::string settings_text;
  {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(archive->data(), archive->size(), 0, &error);
    std::unique_ptr<zip_t, ZipFree> zip(src != nullptr ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error)
                                                       : nullptr);
    zip_error_fini(&error);
    if (!zip) {
      if (src != nullptr) zip_source_free(src);
      return kBadFile;
    }
    const zip_int64_t db_index = zip_name_locate(zip.get(), "tracker.db", 0);
    if (db_index < 0) return kBadFile;
    auto db_bytes = entry_read(zip.get(), db_index);
    if (auto* e = std::get_if<std::string>(&db_bytes)) return *e;
    database = std::move(std::get<Bytes>(db_bytes));
    // Without a readable settings entry the current settings stay.
    const zip_int64_t settings_index = zip_name_locate(zip.get(), "settings.json", 0);
    if (settings_index >= 0) {
      auto s = entry_read(zip.get(), settings_index);
      if (auto* b = std::get_if<Bytes>(&s)) settings_text.assign(b->begin(), b->end());
    }
  }
  crypto::wipe(*archive);

  // The new database is written out and checked beside tracker.db before
  // anything live changes; then it is swapped in under the database lock.
  const fs::path live = db::file_path();
  auto temp = write_temp_beside(live.parent_path(), live.filename().string() + ".restore-", {database});
  if (auto* e = std::get_if<std::string>(&temp)) return *e;
  const fs::path fresh = std::get<fs::path>(temp);
  auto drop = [&] {
    std::error_code ec;
    fs::remove(fresh, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(fs::path(fresh.string() + suffix), ec);
  };
  if (!database_sound(fresh, database)) {
    drop();
    return kBadFile;
  }
  crypto::wipe(database);
  if (auto e = database_prepare(fresh)) {
    drop();
    return *e;
  }
  if (auto e = db::CONNECTION.replace_file(fresh)) {
    drop();
    return *e;
  }

  // The tray's language may come from the restored database.
  platform::shell().tray_menu_rebuild();
  platform::shell().tray_refresh();

  auto parsed = util::settings_parse(settings_text);
  if (!parsed) return std::nullopt;  // the database is back; the settings stay
  util::Settings previous;
  auto stored = util::settings_update_saved([&](util::Settings& s) {
    previous = s;
    util::Settings restored = parsed.value();
    // The mini window stays where it is on this screen.
    restored.mini_x = s.mini_x;
    restored.mini_y = s.mini_y;
    s = std::move(restored);
  });
  if (!stored) return stored.error();
  // The key in memory belongs to the vault that was just replaced.
  if (!same_vault(previous, stored.value())) shots::vault_lock();
  settings_changes_apply(previous, stored.value());
  return std::nullopt;
}

void backup_leftovers_clean() {
  db::restore_leftovers_clean();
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
    if (dir.fd < 0 || ::flock(dir.fd, LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace app
