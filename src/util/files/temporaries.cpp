#include "util/files/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "util/fail_points.h"
#include "util/files/live_files.h"
#include "util/paths.h"
#include "util/random.h"
#include "util/text.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// A temporary's name: "." + the target's name (cut to fit) + the mark + hex digits + the end.
constexpr std::string_view kTempMark = ".hourloom-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr size_t kTempDigits = 16;
constexpr size_t kNameMax = 255;  // bytes of one name, on every file system Linux writes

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

}  // namespace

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

}  // namespace util
