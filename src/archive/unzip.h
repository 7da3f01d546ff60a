// Reading ZIP archives (libzip), for the backups. Archives come from outside
// the program, so every size is checked before anything is allocated for it:
// a caller looks an entry up, judges its declared sizes, and only then reads.
// Error texts are libzip's own ("CRC error", "No such file", ...), apart
// from "archive: entry too large", "out of memory" and, when writing an entry
// out fails, the system's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.h"

struct zip;  // libzip's archive handle (zip_t)

namespace archive {

// An entry as the archive's central directory declares it.
struct ZipStat {
  static constexpr uint16_t kStored = 0;
  static constexpr uint16_t kDeflate = 8;

  uint64_t index = 0;
  uint64_t size = 0;    // inflated
  uint64_t packed = 0;  // as stored in the archive
  uint32_t crc = 0;
  uint16_t method = 0;  // the ZIP compression method code
};

// Whether an entry's declared sizes can be true of an archive without ZIP64
// (sizes fit 32 bits). Deflate cannot expand data more than 1032 times: an
// entry that declares more is damaged or built to exhaust the disk, and is
// refused unread.
bool entry_size_plausible(const ZipStat& entry);

class ZipReader {
 public:
  // The archive over bytes that must outlive the reader; its structure is
  // checked on opening.
  static util::Result<ZipReader> open(std::span<const uint8_t> bytes);
  static util::Result<ZipReader> open(const std::filesystem::path& file);
  // The archive in an open file (an unnamed temporary, say): the reader
  // reads through a descriptor of its own, and the caller keeps fd.
  static util::Result<ZipReader> open_fd(int fd);

  // The named entry's declared sizes; an error when it is missing or its
  // directory record lacks any of them.
  util::Result<ZipStat> find(std::string_view name) const;

  // The whole entry into out, which must be exactly its size, CRC checked,
  // and nothing may follow. Deflate is inflated in one pass.
  util::Result<void> read_into(const ZipStat& entry, std::span<uint8_t> out) const;
  // The whole entry written to fd in pieces, never more than it declares,
  // CRC checked, and nothing may follow: memory stays small whatever the
  // entry's size. What was written means nothing unless this succeeds. A
  // failed write names target: the file behind fd, or the folder it lies in.
  util::Result<void> read_to_fd(const ZipStat& entry, int fd,
                                const std::filesystem::path& target) const;
  // The whole entry, refused unread ("archive: entry too large") when it
  // declares more than limit bytes.
  util::Result<std::vector<uint8_t>> read(const ZipStat& entry, uint64_t limit) const;
  // The entry's first n bytes (all of it when shorter), read through a
  // stream so that the rest is never inflated. No CRC check: it covers the
  // whole entry.
  util::Result<std::vector<uint8_t>> read_head(const ZipStat& entry, size_t n) const;

 private:
  struct Discard {
    void operator()(::zip* z) const;
  };
  explicit ZipReader(::zip* z) : zip_(z) {}
  std::unique_ptr<::zip, Discard> zip_;
};

}  // namespace archive
