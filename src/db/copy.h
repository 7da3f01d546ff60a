// The consistent copy of the live database that a backup starts from, made
// beside it in the private data folder and read from the file cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "util/result.h"

namespace db {

// "VACUUM INTO" the given path, under the database lock. On failure the
// copy's folder with the system's reason when the copy found no room (a
// full disk, a quota, a file size limit), else the database's error text.
[[nodiscard]] util::Result<void> vacuum_into(const std::filesystem::path& copy);

// The copy's bytes, mapped from the (already unlinked) file: read straight
// from the file cache, without a second copy in memory.
class MappedCopy {
 public:
  MappedCopy(void* data, size_t size) : data_(data), size_(size) {}
  MappedCopy(MappedCopy&& other) noexcept;
  MappedCopy(const MappedCopy&) = delete;
  MappedCopy& operator=(const MappedCopy&) = delete;
  MappedCopy& operator=(MappedCopy&&) = delete;
  ~MappedCopy();
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_;
  size_t size_;
};

// A consistent copy of the live database, refused first when the data
// folder's disk lacks room for it. The file leaves the file system as soon
// as it is open: a copy cut short from there on leaves nothing behind, and
// before that only one of util's temporaries for copy_target.
[[nodiscard]] util::Result<MappedCopy> copy_live();

// The target the copy's temporaries are named after, beside tracker.db.
std::filesystem::path copy_target();

}  // namespace db
