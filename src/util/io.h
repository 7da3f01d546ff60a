// Reading a file at an offset in full, and the free room on a file system
// before a large write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "util/result.h"

namespace util {

// Reads exactly out.size() bytes at offset: 0, the errno, or -1 when the file ends first.
int pread_exactly(int fd, std::span<uint8_t> out, uint64_t offset);

// Room on the folder's file system for bytes more; the system's text
// (ENOSPC, with the folder) otherwise. When the free space cannot be read,
// there is room: a write that fails will tell.
Result<void> room_for(const std::filesystem::path& folder, uint64_t bytes);

}  // namespace util
