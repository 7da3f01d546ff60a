/*
 * Reads a whole span at an offset with pread, looping over short reads and interrupts, and checks
 * a folder's free space with statvfs.
 */
#include "util/io.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/fail_points.h"
#include "util/files/descriptors.h"

namespace util {

int pread_exactly(int fd, std::span<uint8_t> out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A zero return means end of file before out is full; -1 cannot be confused with an errno,
    // which is positive.
    if (n == 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

Result<void> room_for(const std::filesystem::path& folder, uint64_t bytes) {
  struct statvfs vfs {};
  if (sys::statvfs(folder.c_str(), &vfs) != 0) return {};  // unknown: a write that fails will tell
  // Counts only the blocks available to unprivileged users, f_bavail times the fragment size.
  const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (bytes > free) return file_error(folder, ENOSPC);
  return {};
}

}  // namespace util
