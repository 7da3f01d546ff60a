// The test programs' failure points: the same calls as the program's
// (util/fail_points.h), counted in the order made, any one of which a test
// can make fail, end the process at, or run a step of its own before.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "util/fail_points.h"

namespace util::sys {

// The write, pwrite, fsync, rename, renameat and link calls since the last
// fail_reset (the points of a path: run it once unarmed and read the count).
// The free-space reads are not counted: they change nothing on the disk.
uint64_t calls();
// The nth call from now (1 = the next) fails with `error` without touching the
// disk, and so does every later one while `sticky` (a disk that stays full);
// otherwise only that one. n = 0 fails nothing.
void fail_nth(uint64_t n, int error, bool sticky = false);
// The nth call from now ends the process with SIGKILL before it touches the
// disk, as a kill or a power cut there would: what is on the disk is what the
// calls before it made. For a fresh process of a test's own.
void cut_nth(uint64_t n);

enum class Call { write, pwrite, fsync, rename, renameat, link };
// Runs `step` once, just before the nth call of `kind` from now (1 = the
// next) reaches the system: another program's move at that very moment.
void before_nth(Call kind, uint64_t n, std::function<void()> step);

// Counts from zero; fails, cuts and runs nothing.
void fail_reset();

// The room statvfs reports on every file system, in bytes (nothing: the real figure).
void free_space_set(std::optional<uint64_t> bytes);

}  // namespace util::sys
