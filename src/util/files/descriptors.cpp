/*
 * Implements the descriptor owner, whole writes, the wording of file errors, and the opening and
 * syncing of folders. UniqueFd hands ownership on through release(), so one object closes each
 * descriptor.
 */
#include "util/files/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fail_points.h"

namespace util {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this guard a self-move would close the descriptor it is about to take back.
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
  // Released before closing, so the object holds -1 even when close fails and never closes that
  // number twice.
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

Error file_error(const fs::path& path, int error) { return Error{path.string() + ": " + std::strerror(error)}; }

void folder_sync(const fs::path& folder) {
  UniqueFd dfd = open_folder(folder);
  // A failed open or fsync passes silently.
  if (dfd.valid()) sys::fsync(dfd.get());
}

// "a/b.txt" gives "a"; a bare "b.txt" gives ".".
fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

UniqueFd open_folder(const fs::path& folder) {
  return UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens a new file for writing: never through a link, never an existing file.
int open_new(int folder, const char* name, unsigned mode, int access) {
  return ::openat(folder, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

}  // namespace util
