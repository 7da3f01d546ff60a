// The program's failure points: the system calls themselves. Nothing else may
// live in this file: the test programs put a definition of their own in its
// place, and the linker takes this one only for the symbols that are missing.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "util/fail_points.h"

namespace util::sys {

ssize_t write(int fd, const void* bytes, size_t size) {
  return ::write(fd, bytes, size);
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  return ::pwrite(fd, bytes, size, offset);
}

int fsync(int fd) {
  return ::fsync(fd);
}

int rename(const char* from, const char* to) {
  return ::rename(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat(from_folder, from, to_folder, to);
}

int link(const char* from, const char* to) {
  return ::link(from, to);
}

int statvfs(const char* path, struct ::statvfs* out) {
  return ::statvfs(path, out);
}

}  // namespace util::sys
