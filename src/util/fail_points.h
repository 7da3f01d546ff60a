// The system calls through which the program's own file writers change what
// is on the disk (the whole-file writer, the settings, backups, restores and
// the database's swap), and the free-space figure read before a large write:
// each is one point where the system can refuse a write. The program's
// definitions (sys_calls.cpp) pass straight to the system; the test programs
// link definitions of their own that can make any one of them fail as a full
// disk or a failing device would (tests/support/fail_points.h).
#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

namespace util::sys {

// Each as the system call of the same name, errno included.
ssize_t write(int fd, const void* bytes, size_t size);
ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset);
int fsync(int fd);
int rename(const char* from, const char* to);
int renameat(int from_folder, const char* from, int to_folder, const char* to);
int link(const char* from, const char* to);
int statvfs(const char* path, struct ::statvfs* out);

}  // namespace util::sys
