/*
 * Checks a database file's raw header before SQLite opens it (the magic, and whether page size
 * times page count equals the file size), and turns a copy's write-ahead-log marking back into
 * rollback-journal.
 */
#include "db/file_checks.h"

#include <cstring>

namespace db {
namespace {

constexpr char kSqliteHeader[] = "SQLite format 3";  // and its NUL: 16 bytes

uint32_t big_endian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

bool file_magic_ok(std::span<const uint8_t> header) {
  return header.size() >= sizeof kSqliteHeader &&
         std::memcmp(header.data(), kSqliteHeader, sizeof kSqliteHeader) == 0;
}

bool file_header_fits(std::span<const uint8_t> header, uint64_t size) {
  if (size < kFileHeaderSize || header.size() != kFileHeaderSize || !file_magic_ok(header))
    return false;
  const uint32_t raw_page = (uint32_t{header[16]} << 8) | header[17];
  // A stored page size of 1 stands for 65536, which two bytes cannot hold.
  const uint64_t page = raw_page == 1 ? 65536 : raw_page;
  const uint32_t pages = big_endian32(&header[28]);
  // Unless the count is nonzero and the words at 24 and 92 agree, the size is left unchecked.
  const bool count_valid = pages != 0 && big_endian32(&header[24]) == big_endian32(&header[92]);
  // With 4096-byte pages and 3 pages, only a 12288-byte file fits.
  return !count_valid || page * pages == size;
}

void mark_rollback_journal(std::span<uint8_t> header) {
  if (header.size() >= kFileHeaderSize && header[18] == 2 && header[19] == 2)
    header[18] = header[19] = 1;
}

}  // namespace db
