#include "util/io.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "util/files/descriptors.h"

namespace util {
namespace {

std::atomic<int64_t> free_space_forced{-1};

}  // namespace

int pread_exactly(int fd, std::span<uint8_t> out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

Result<void> room_for(const std::filesystem::path& folder, uint64_t bytes) {
  uint64_t free = 0;
  if (const int64_t forced = free_space_forced.load(); forced >= 0) {
    free = static_cast<uint64_t>(forced);
  } else {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return {};  // unknown: a write that fails will tell
    free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  if (bytes > free) return file_error(folder, ENOSPC);
  return {};
}

void free_space_override(std::optional<uint64_t> bytes) {
  free_space_forced = bytes ? static_cast<int64_t>(std::min<uint64_t>(*bytes, INT64_MAX)) : -1;
}

}  // namespace util
