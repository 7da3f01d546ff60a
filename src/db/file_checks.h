// Checks on the bytes of a SQLite database file before SQLite opens it, and
// the one header change a restored copy needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace db {

// The header at the start of every database file.
inline constexpr size_t kFileHeaderSize = 100;

// Whether the bytes begin with SQLite's magic ("SQLite format 3" and its NUL).
bool file_magic_ok(std::span<const uint8_t> header);

// Whether a file of size bytes that begins with this header (its first 100
// bytes) can be a whole database: the magic, and a page count that (where
// the header vouches for it) times the page size is the file's size.
bool file_header_fits(std::span<const uint8_t> header, uint64_t size);

// Header bytes 18 and 19: 2 marks a write-ahead-log database, 1 one with a
// rollback journal, as a fresh copy is. The live open turns it back into WAL.
void mark_rollback_journal(std::span<uint8_t> header);

}  // namespace db
