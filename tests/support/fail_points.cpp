// Linked into every test program in place of the program's own definitions
// (src/util/sys_calls.cpp): it must define each of those calls, so that the
// linker never takes that file as well.
#include "support/fail_points.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace util::sys {
namespace {

// Plain atomics rather than a lock: writers on several threads pass here, and
// the arming is read once per call.
std::atomic<uint64_t> counted{0};
std::atomic<uint64_t> failing_at{0};  // 0: nothing fails
std::atomic<int> failing_error{0};
std::atomic<bool> failing_sticky{false};
std::atomic<uint64_t> cutting_at{0};  // 0: nothing cuts
std::atomic<int64_t> free_space{-1};  // -1: the real figure

// The step run before a call of one kind; taken out under the lock and run outside it.
struct Before {
  Call kind = Call::write;
  uint64_t left = 0;  // 0: nothing armed
  std::function<void()> step;
};
std::mutex before_mutex;
Before before;

void before_run(Call kind) {
  std::function<void()> step;
  {
    std::lock_guard lock(before_mutex);
    if (before.left == 0 || before.kind != kind || --before.left > 0) return;
    step = std::move(before.step);
    before.step = nullptr;
  }
  step();
}

// True when this call must fail; errno is then set.
bool fails(Call kind) {
  before_run(kind);
  const uint64_t n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == cutting_at.load(std::memory_order_relaxed)) ::kill(::getpid(), SIGKILL);
  const uint64_t at = failing_at.load(std::memory_order_relaxed);
  if (at == 0) return false;
  if (n == at || (n > at && failing_sticky.load(std::memory_order_relaxed))) {
    errno = failing_error.load(std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace

ssize_t write(int fd, const void* bytes, size_t size) {
  return fails(Call::write) ? -1 : ::write(fd, bytes, size);
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  return fails(Call::pwrite) ? -1 : ::pwrite(fd, bytes, size, offset);
}

int fsync(int fd) {
  return fails(Call::fsync) ? -1 : ::fsync(fd);
}

int rename(const char* from, const char* to) {
  return fails(Call::rename) ? -1 : ::rename(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return fails(Call::renameat) ? -1 : ::renameat(from_folder, from, to_folder, to);
}

int link(const char* from, const char* to) {
  return fails(Call::link) ? -1 : ::link(from, to);
}

int statvfs(const char* path, struct ::statvfs* out) {
  const int result = ::statvfs(path, out);
  if (const int64_t forced = free_space.load(); forced >= 0 && result == 0) {
    out->f_bavail = static_cast<fsblkcnt_t>(forced);
    out->f_frsize = 1;
  }
  return result;
}

uint64_t calls() {
  return counted.load();
}

void fail_nth(uint64_t n, int error, bool sticky) {
  failing_error.store(error);
  failing_sticky.store(sticky);
  failing_at.store(n == 0 ? 0 : counted.load() + n);
}

void cut_nth(uint64_t n) {
  cutting_at.store(n == 0 ? 0 : counted.load() + n);
}

void before_nth(Call kind, uint64_t n, std::function<void()> step) {
  std::lock_guard lock(before_mutex);
  before = Before{kind, step ? n : 0, std::move(step)};
}

void fail_reset() {
  cutting_at.store(0);
  failing_at.store(0);
  failing_sticky.store(false);
  counted.store(0);
  std::lock_guard lock(before_mutex);
  before = Before{};
}

void free_space_set(std::optional<uint64_t> bytes) {
  free_space = bytes ? static_cast<int64_t>(std::min<uint64_t>(*bytes, INT64_MAX)) : -1;
}

}  // namespace util::sys
