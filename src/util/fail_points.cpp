/*
 * Counts every wrapped system call and, when armed, makes one chosen call fail with -1 and a set
 * errno, or kills the process with SIGKILL at that call, as a full disk or a crash would. fail_nth
 * and cut_nth count from the calls made so far, and fail_reset disarms both and zeroes the count.
 */
#include "util/fail_points.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace util::sys {
namespace {

// Plain atomics rather than a lock: writers on several threads pass here, and
// the arming is read once per call.
std::atomic<uint64_t> counted{0};
std::atomic<uint64_t> failing_at{0};  // 0: nothing fails
std::atomic<int> failing_error{0};
std::atomic<bool> failing_sticky{false};
std::atomic<uint64_t> cutting_at{0};  // 0: nothing cuts

// True when this call must fail; errno is then set.
bool fails() {
  // The count including this call, so the first call after a reset is 1, matching the 1-based
  // targets below.
  const uint64_t n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == cutting_at.load(std::memory_order_relaxed)) ::kill(::getpid(), SIGKILL);
  const uint64_t at = failing_at.load(std::memory_order_relaxed);
  if (at == 0) return false;
  // Sticky arming fails every later call too: armed at 5, calls 5, 6 and 7 all fail.
  if (n == at || (n > at && failing_sticky.load(std::memory_order_relaxed))) {
    errno = failing_error.load(std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace

ssize_t write(int fd, const void* bytes, size_t size) { return fails() ? -1 : ::write(fd, bytes, size); }

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  return fails() ? -1 : ::pwrite(fd, bytes, size, offset);
}

int fsync(int fd) { return fails() ? -1 : ::fsync(fd); }

int rename(const char* from, const char* to) { return fails() ? -1 : ::rename(from, to); }

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return fails() ? -1 : ::renameat(from_folder, from, to_folder, to);
}

int link(const char* from, const char* to) { return fails() ? -1 : ::link(from, to); }

uint64_t calls() { return counted.load(); }

void fail_nth(uint64_t n, int error, bool sticky) {
  failing_error.store(error);
  failing_sticky.store(sticky);
  // Counted from now: with 10 calls made, fail_nth(3) fails the 13th call, and n of 0 disarms.
  failing_at.store(n == 0 ? 0 : counted.load() + n);
}

void cut_nth(uint64_t n) {
  cutting_at.store(n == 0 ? 0 : counted.load() + n);
}

void fail_reset() {
  cutting_at.store(0);
  failing_at.store(0);
  failing_sticky.store(false);
  counted.store(0);
}

}  // namespace util::sys
