#include "util/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/paths.h"
#include "util/random.h"

namespace util {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(release());
  return rc == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// The program's own files in the data folder (tracker.db's name is the
// database's, restore.pending the restore's marker).
constexpr std::string_view kLiveNames[] = {"tracker.db", "tracker.db-wal", "tracker.db-shm", "settings.json",
                                           "restore.pending"};

// A temporary's name: "." + the target's name (cut to fit) + the mark + hex digits + the end.
constexpr std::string_view kTempMark = ".hourloom-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr size_t kTempDigits = 16;
constexpr size_t kNameMax = 255;  // bytes of one name, on every file system Linux writes

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

// The start of every temporary name of the target.
std::string temp_stem(const fs::path& target) {
  std::string name = target.filename().string();
  const size_t room = kNameMax - 1 - kTempMark.size() - kTempDigits - kTempEnd.size();
  if (name.size() > room) name.resize(room);
  return "." + name + std::string(kTempMark);
}

bool is_temporary_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + kTempDigits + kTempEnd.size() || !name.starts_with(stem) ||
      !name.ends_with(kTempEnd)) {
    return false;
  }
  const std::string_view digits = name.substr(stem.size(), kTempDigits);
  const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return std::all_of(digits.begin(), digits.end(), lower_hex);
}

std::string temp_digits() {
  std::string out;
  const auto bytes = random12();
  for (size_t i = 0; i < kTempDigits / 2; ++i) {
    out += "0123456789abcdef"[bytes[i] >> 4];
    out += "0123456789abcdef"[bytes[i] & 15];
  }
  return out;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether writing `target` would replace one of the program's live files: the
// same name in the same folder (the folder compared by identity, so that a
// link to it or a ".." leads there too, and whether the file exists yet or
// not), or an existing target that is one of them under another name.
bool replaces_live_file(const fs::path& target) {
  const fs::path data = data_dir();
  struct stat data_st {};
  if (::stat(data.c_str(), &data_st) != 0) return false;  // no data folder: no live file either
  struct stat folder_st {};
  if (::stat(folder_of(target).c_str(), &folder_st) == 0 && same_file(folder_st, data_st)) {
    const std::string name = target.filename().string();
    if (std::find(std::begin(kLiveNames), std::end(kLiveNames), name) != std::end(kLiveNames)) return true;
  }
  struct stat target_st {};
  if (::stat(target.c_str(), &target_st) != 0) return false;
  for (std::string_view live : kLiveNames) {
    struct stat live_st {};
    if (::stat((data / live).c_str(), &live_st) == 0 && same_file(live_st, target_st)) return true;
  }
  return false;
}

// Opens a new file for writing: never through a link, never an existing file.
int open_new(const fs::path& path, unsigned mode) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

// Writes, syncs and closes; the first errno, or 0.
int finish(UniqueFd& fd, std::string_view bytes) {
  int failure = write_all(fd.get(), bytes);
  if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
  const int closed = fd.close();
  return failure != 0 ? failure : closed;
}

// Removes the temporary after a failure; the error names its target.
Error dropped(Temporary& temp, int failure) {
  discard_temporary(temp);
  return file_error(temp.target, failure);
}

Result<Temporary> make_temporary(const fs::path& target, unsigned mode, bool chosen) {
  if (!path_usable(target.native())) return file_error(target, EINVAL);
  const std::string stem = temp_stem(target);
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path path = folder_of(target) / (stem + temp_digits() + std::string(kTempEnd));
    UniqueFd fd(open_new(path, mode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;  // the name is taken: another
      return file_error(target, errno);
    }
    // Locked at once. A clean-up that took it in the instant before holds
    // the lock, or has removed the name already: then another name.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || !same_file(opened, named)) continue;
    return Temporary{std::move(path), std::move(fd), target, chosen};
  }
  return file_error(target, EEXIST);
}

}  // namespace

Error file_error(const fs::path& path, int error) { return Error{path.string() + ": " + std::strerror(error)}; }

void folder_sync(const fs::path& folder) {
  UniqueFd dfd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.valid()) ::fsync(dfd.get());
}

Result<Temporary> create_temporary(const fs::path& target, unsigned mode) {
  return make_temporary(target, mode, false);
}

Result<Temporary> create_chosen_temporary(const fs::path& target, unsigned mode) {
  if (!path_usable(target.native())) return file_error(target, EINVAL);
  if (replaces_live_file(target)) return Error{kLiveFileError};
  temporaries_clean(target);
  return make_temporary(target, mode, true);
}

Result<void> write_temporary(Temporary& temp, std::string_view bytes) {
  if (const int failure = write_all(temp.fd.get(), bytes); failure != 0) return dropped(temp, failure);
  return {};
}

Result<void> sync_temporary(Temporary& temp) {
  if (::fsync(temp.fd.get()) != 0) return dropped(temp, errno);
  return {};
}

void discard_temporary(Temporary& temp) {
  if (!temp.fd.valid()) return;
  ::unlink(temp.path.c_str());
  temp.fd.close();
}

Result<void> commit_temporary(Temporary temp, const fs::path& target, bool sync_dir) {
  temp.target = target;
  if (auto synced = sync_temporary(temp); !synced) return synced;
  // Checked again at the last moment: the target may have come into being
  // (or a link in its place) while the file was written.
  if (temp.chosen && replaces_live_file(target)) {
    discard_temporary(temp);
    return Error{kLiveFileError};
  }
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return dropped(temp, errno);
  if (sync_dir) folder_sync(folder_of(target));
  // Closed only now, so that its lock covers it until it has its final name;
  // the fsync above has reported any write that did not land.
  temp.fd.close();
  return {};
}

void temporaries_clean(const fs::path& target) {
  const std::string stem = temp_stem(target);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_of(target), ec)) {
    const fs::path& path = entry.path();
    if (!is_temporary_name(path.filename().native(), stem)) continue;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      continue;
    }
    // Only a temporary whose writer is gone: a running one holds its lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && same_file(opened, named)) ::unlink(path.c_str());
  }
}

Result<void> write_new_file(const fs::path& temp_path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(open_new(temp_path, mode));
  if (!fd.valid()) return file_error(temp_path, errno);
  const int failure = finish(fd, bytes);
  if (failure != 0) {
    fd.close();
    ::unlink(temp_path.c_str());
    return file_error(temp_path, failure);
  }
  return {};
}

Result<void> install_file(const fs::path& from, const fs::path& to, bool sync_dir) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int e = errno;
    ::unlink(from.c_str());
    return file_error(to, e);
  }
  if (sync_dir) folder_sync(folder_of(to));
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, ReplaceOptions options) {
  auto temp = options.chosen ? create_chosen_temporary(target, options.mode) : create_temporary(target, options.mode);
  if (!temp) return Error{temp.error()};
  if (auto written = write_temporary(*temp, bytes); !written) return written;
  return commit_temporary(std::move(*temp), target, options.sync_dir);
}

}  // namespace util
