#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <span>
#include <vector>

#include "util/fail_points.h"
#include "util/paths.h"
#include "util/random.h"
#include "util/text.h"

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
    const ssize_t n = sys::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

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

// The stem of the temporary that `name` would be, of whatever target: up to
// the last mark, after a dot and at least one byte of a name.
std::string_view any_stem(std::string_view name) {
  const size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark < 2 || name[0] != '.') return {};
  return name.substr(0, mark + kTempMark.size());
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct LiveFiles {
  std::mutex mutex;
  std::vector<std::string> names;
};

LiveFiles& live_files() {
  static LiveFiles files;
  return files;
}

std::vector<std::string> live_names() {
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  return files.names;
}

}  // namespace

// Each live file is looked up by its name in the data folder, never opened;
// a live name that is a link counts as the file it leads to, which SQLite
// opens.
bool is_live_file(const struct stat& file) {
  const fs::path data = data_dir();
  for (const std::string& live : live_names()) {
    struct stat live_st {};
    if (::stat((data / live).c_str(), &live_st) == 0 && same_file(live_st, file)) return true;
  }
  return false;
}

namespace {

// Whether writing `name` in the open folder would replace one of the live
// files: one of their names in the data folder (compared by identity, so that
// every path that led there counts, and whether the file exists yet or not),
// or an existing file there that is one of them under another name.
bool replaces_live_file(int folder, const std::string& name) {
  const fs::path data = data_dir();
  struct stat data_st {};
  if (::stat(data.c_str(), &data_st) != 0) return false;  // no data folder: no live file either
  struct stat folder_st {};
  if (::fstat(folder, &folder_st) != 0) return true;  // nothing to compare: refuse rather than guess
  const std::vector<std::string> names = live_names();
  if (same_file(folder_st, data_st) && std::find(names.begin(), names.end(), name) != names.end()) return true;
  struct stat target_st {};
  if (::fstatat(folder, name.c_str(), &target_st, 0) != 0) return false;
  return is_live_file(target_st);
}

std::mutex hook_mutex;
std::function<void()> chosen_commit_hook;

void chosen_commit_step() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = chosen_commit_hook;
  }
  if (hook) hook();
}

// Whether the open folder is the data folder, where the program stages files of its own.
bool is_data_folder(int folder) {
  struct stat folder_st {};
  struct stat data_st {};
  return ::fstat(folder, &folder_st) == 0 && ::stat(data_dir().c_str(), &data_st) == 0 &&
         same_file(folder_st, data_st);
}

UniqueFd open_folder(const fs::path& folder) {
  return UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens a new file for writing: never through a link, never an existing file.
int open_new(int folder, const char* name, unsigned mode, int access) {
  return ::openat(folder, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

// Writes, syncs and closes; the first errno, or 0.
int finish(UniqueFd& fd, std::string_view bytes) {
  int failure = write_all(fd.get(), bytes);
  if (failure == 0 && sys::fsync(fd.get()) != 0) failure = errno;
  const int closed = fd.close();
  return failure != 0 ? failure : closed;
}

// Writes a new synced file at `path` (created, never through a link, never
// over an existing file), removed again when the write fails; the errno, or 0.
int new_file_write(const fs::path& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(open_new(AT_FDCWD, path.c_str(), mode, O_WRONLY));
  if (!fd.valid()) return errno;
  const int failure = finish(fd, bytes);
  if (failure != 0) ::unlink(path.c_str());
  return failure;
}

// Removes the temporary after a failure; the error names its target.
Error dropped(Temporary& temp, int failure) {
  discard_temporary(temp);
  return file_error(temp.target, failure);
}

// Removes the temporaries in the open folder that no writer holds, each
// name checked against the stem that `stem_of` gives for it.
template <typename Stem>
void clean_folder(int folder, Stem stem_of) {
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return;
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) return;
  listing.release();  // the listing owns it now
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const std::string_view stem = stem_of(name);
    if (!stem.empty() && is_temporary_name(name, stem)) names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      continue;
    }
    // Only a temporary whose writer is gone: a running one holds its lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named)) {
      ::unlinkat(folder, name.c_str(), 0);
    }
  }
}

void clean_target(int folder, const fs::path& target) {
  const std::string stem = temp_stem(target);
  clean_folder(folder, [&](std::string_view) { return std::string_view(stem); });
}

Result<Temporary> make_temporary(UniqueFd folder, const fs::path& target, unsigned mode, bool chosen) {
  const std::string stem = temp_stem(target);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto bytes = random12();
    const std::string name = stem + hex_lower(std::span(bytes).first(kTempDigits / 2)) + std::string(kTempEnd);
    UniqueFd fd(open_new(folder.get(), name.c_str(), mode, O_RDWR));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;  // the name is taken: another
      return file_error(target, errno);
    }
    // Locked at once. A clean-up that took it in the instant before holds
    // the lock, or has removed the name already: then another name.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) != 0 || ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(opened, named)) {
      continue;
    }
    Temporary temp;
    temp.path = folder_of(target) / name;
    temp.fd = std::move(fd);
    temp.target = target;
    temp.chosen = chosen;
    temp.folder = std::move(folder);
    return temp;
  }
  return file_error(target, EEXIST);
}

// The one opener of files the program did not make in this run. The file
// itself is first held without being opened (O_PATH, whose close drops no
// lock): from there on the name may be re-pointed, this descriptor keeps to
// the file it found, and its identity is compared with the live files'.
// Opening the descriptor's own entry in /proc then reopens that same file.
Result<UniqueFd> open_chosen(int folder, const char* name, int no_follow, const fs::path& named) {
  UniqueFd held(::openat(folder, name, O_PATH | O_CLOEXEC | no_follow));
  if (!held.valid()) return file_error(named, errno);
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) return file_error(named, errno);
  if (S_ISLNK(st.st_mode)) return file_error(named, ELOOP);
  if (is_live_file(st)) return Error{kLiveFileError};
  const std::string self = "/proc/self/fd/" + std::to_string(held.get());
  UniqueFd fd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return file_error(named, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return file_error(named, errno);
  if (!same_file(opened, st)) return file_error(named, ESTALE);
  return fd;
}

}  // namespace

Error file_error(const fs::path& path, int error) { return Error{path.string() + ": " + std::strerror(error)}; }

void folder_sync(const fs::path& folder) {
  UniqueFd dfd = open_folder(folder);
  if (dfd.valid()) sys::fsync(dfd.get());
}

void live_file_register(std::string_view name) {
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  if (std::find(files.names.begin(), files.names.end(), name) == files.names.end()) files.names.emplace_back(name);
}

void live_files_forget() {
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  files.names.clear();
}

Result<UniqueFd> open_chosen_for_reading(const fs::path& source) {
  if (!path_usable(source.native())) return file_error(source, EINVAL);
  return open_chosen(AT_FDCWD, source.c_str(), 0, source);
}

Result<UniqueFd> open_chosen_for_reading_at(int folder, const std::string& name,
                                            const fs::path& named) {
  if (!path_usable(name) || name.find('/') != std::string::npos) return file_error(named, EINVAL);
  return open_chosen(folder, name.c_str(), O_NOFOLLOW, named);
}

Temporary::Temporary(Temporary&& other) noexcept
    : path(std::move(other.path)),
      fd(std::move(other.fd)),
      target(std::move(other.target)),
      chosen(other.chosen),
      folder(std::move(other.folder)) {
  other.path.clear();
}

Temporary& Temporary::operator=(Temporary&& other) noexcept {
  if (this != &other) {
    discard_temporary(*this);
    path = std::move(other.path);
    fd = std::move(other.fd);
    target = std::move(other.target);
    chosen = other.chosen;
    folder = std::move(other.folder);
    other.path.clear();
  }
  return *this;
}

Temporary::~Temporary() { discard_temporary(*this); }

fs::path Temporary::keep() {
  fd.close();
  folder.close();
  return path;
}

Result<Temporary> create_temporary(const fs::path& target, unsigned mode) {
  if (!path_usable(target.native())) return file_error(target, EINVAL);
  UniqueFd folder = open_folder(folder_of(target));
  if (!folder.valid()) return file_error(target, errno);
  return make_temporary(std::move(folder), target, mode, false);
}

Result<Temporary> create_chosen_temporary(const fs::path& target, unsigned mode) {
  if (!path_usable(target.native())) return file_error(target, EINVAL);
  // The folder is opened once, following the path as the user gave it; what
  // is checked is the folder this descriptor holds, and every later step
  // goes through it, so a link re-pointed meanwhile changes nothing.
  UniqueFd folder = open_folder(folder_of(target));
  if (!folder.valid()) return file_error(target, errno);
  if (replaces_live_file(folder.get(), target.filename().string())) return Error{kLiveFileError};
  if (is_data_folder(folder.get())) {
    clean_target(folder.get(), target);
  } else {
    clean_folder(folder.get(), any_stem);
  }
  return make_temporary(std::move(folder), target, mode, true);
}

Result<void> write_temporary(Temporary& temp, std::string_view bytes) {
  if (const int failure = write_all(temp.fd.get(), bytes); failure != 0) return dropped(temp, failure);
  return {};
}

Result<void> sync_temporary(Temporary& temp) {
  if (sys::fsync(temp.fd.get()) != 0) return dropped(temp, errno);
  return {};
}

void discard_temporary(Temporary& temp) {
  if (!temp.fd.valid() || temp.path.empty()) return;
  if (temp.folder.valid()) {
    ::unlinkat(temp.folder.get(), temp.path.filename().c_str(), 0);
  } else {
    ::unlink(temp.path.c_str());
  }
  temp.fd.close();
  temp.folder.close();
}

Result<void> commit_temporary(Temporary temp, const fs::path& target, bool sync_dir) {
  temp.target = target;
  if (folder_of(target) != temp.path.parent_path()) return dropped(temp, EXDEV);
  if (auto synced = sync_temporary(temp); !synced) return synced;
  const std::string name = target.filename().string();
  // Checked again at the last moment: the target may have come into being
  // (or a link in its place) while the file was written.
  if (temp.chosen && replaces_live_file(temp.folder.get(), name)) {
    discard_temporary(temp);
    return Error{kLiveFileError};
  }
  if (temp.chosen) chosen_commit_step();
  if (sys::renameat(temp.folder.get(), temp.path.filename().c_str(), temp.folder.get(), name.c_str()) != 0) {
    return dropped(temp, errno);
  }
  if (sync_dir) sys::fsync(temp.folder.get());
  // Closed only now, so that its lock covers it until it has its final name;
  // the fsync above has reported any write that did not land.
  temp.fd.close();
  temp.folder.close();
  return {};
}

void temporaries_clean(const fs::path& target) {
  UniqueFd folder = open_folder(folder_of(target));
  if (folder.valid()) clean_target(folder.get(), target);
}

bool is_temporary_of(std::string_view name, const fs::path& target) {
  return is_temporary_name(name, temp_stem(target));
}

bool is_mkstemp_name(std::string_view name, std::string_view prefix) {
  constexpr size_t kLetters = 6;
  if (name.size() != prefix.size() + kLetters || !name.starts_with(prefix)) return false;
  const std::string_view letters = name.substr(prefix.size());
  const auto letter_or_digit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  return std::all_of(letters.begin(), letters.end(), letter_or_digit);
}

void chosen_commit_hook_set(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  chosen_commit_hook = std::move(hook);
}

Result<fs::path> write_new_file_first_free(const std::function<fs::path(unsigned)>& name_of, unsigned tries,
                                           std::string_view bytes, const fs::path& named,
                                           const std::function<bool(const fs::path&)>& already_there,
                                           unsigned mode) {
  for (unsigned n = 0; n < tries; ++n) {
    const fs::path path = name_of(n);
    const int failure = new_file_write(path, bytes, mode);
    if (failure == 0) return path;
    if (failure != EEXIST) return file_error(named, failure);
    if (already_there && already_there(path)) return path;
  }
  return file_error(named, EEXIST);
}

Result<void> install_file(const fs::path& from, const fs::path& to, bool sync_dir) {
  if (sys::rename(from.c_str(), to.c_str()) != 0) {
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
