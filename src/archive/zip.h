// The program's one ZIP writer, for the backups and the Office packages.
//
// Every entry is Deflate-compressed in one pass (libdeflate) straight into a
// buffer sized for the worst case, of which only the pages actually written
// are touched: a database image goes through without a second copy. Entries
// are dated 1980-01-01 00:00:00 and carry no extra fields and no comments, so
// the same input gives the same bytes. No ZIP64: each size and offset must fit
// 32 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "util/result.h"
#include "util/unfilled.h"

namespace archive {

struct ZipEntry {
  ZipEntry(std::string_view entry_name, std::span<const uint8_t> bytes) : name(entry_name), data(bytes) {}
  ZipEntry(std::string_view entry_name, std::string_view text)
      : name(entry_name), data(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {}

  std::string_view name;  // UTF-8, marked as such when not plain ASCII
  std::span<const uint8_t> data;
};

// The archive of the entries, in order, at a libdeflate level (1 fastest to
// 12 smallest); "archive: too large" past the format's 32-bit limits.
util::Result<util::UnfilledBytes> zip_build(std::span<const ZipEntry> entries, int level);

}  // namespace archive
