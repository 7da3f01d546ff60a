// The system calls through which the program's own file writers change what
// is on the disk (the whole-file writer, the settings, backups, restores and
// the database's swap), so that a test can make any one of them fail as a
// full disk or a failing device would, and enumerate them all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace util::sys {

// Each as the system call of the same name, errno included. Every call is one
// failure point, counted in the order made.
ssize_t write(int fd, const void* bytes, size_t size);
ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset);
int fsync(int fd);
int rename(const char* from, const char* to);
int renameat(int from_folder, const char* from, int to_folder, const char* to);
int link(const char* from, const char* to);

// Tests. The calls counted since the last fail_reset (the points of a path:
// run it once unarmed and read the count).
uint64_t calls();
// The nth call from now (1 = the next) fails with `error` without touching the
// disk, and so does every later one while `sticky` (a disk that stays full);
// otherwise only that one. n = 0 fails nothing.
void fail_nth(uint64_t n, int error, bool sticky = false);
// The nth call from now ends the process with SIGKILL before it touches the
// disk, as a kill or a power cut there would: what is on the disk is what the
// calls before it made. For a fresh process of a test's own.
void cut_nth(uint64_t n);
// Counts from zero, fails and cuts nothing.
void fail_reset();

}  // namespace util::sys
