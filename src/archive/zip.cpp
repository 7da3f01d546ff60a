/*
 * Builds a whole ZIP archive in memory in one forward pass over the entries. Each entry's
 * compressed data goes straight after a gap left for its local header, and that gap is filled once
 * the packed size is known. The Written records collected on the way then produce the central
 * directory, followed by the end record. The output is reserved up front to a worst-case total
 * computed before anything is written.
 */
#include "archive/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace archive {
namespace {

using Archive = util::UnfilledBytes;

// Little-endian, as every ZIP field is: the low byte first, and bits of v above 16 are dropped.
void put16(Archive& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Two little-endian halves, low half first; bits above 32 are dropped, so callers check the 32-bit
// limits before writing.
void put32(Archive& out, size_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}

constexpr size_t kZipLimit = 0xFFFFFFFFu;  // no ZIP64: sizes and offsets fit 32 bits
constexpr size_t kCountLimit = 0xFFFFu;    // nor entry counts and name lengths 16 bits
constexpr size_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr size_t kDosTime = 0;                       // 00:00:00
constexpr size_t kUtf8Names = 1 << 11;               // general purpose flag bit 11

// Decides the UTF-8 flag: a name with any byte of 0x80 or above gets it, and an empty name does
// not.
bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Fails with too_large before writing anything when there are more than 65535 entries, or when any
// name or data exceeds its field.
util::Result<Archive> zip_build(std::span<const ZipEntry> entries, int level) {
  const util::Error too_large{"archive: too large"};
  if (entries.size() > kCountLimit) return too_large;
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!compressor) return util::Error{"out of memory"};
  struct Written {
    const ZipEntry* entry;
    size_t offset, crc, packed;
  };
  std::vector<Written> written;
  written.reserve(entries.size());
  // Worst case: 22 bytes of end record, plus for each entry a 30-byte local header, a 46-byte
  // central header, the name twice, and libdeflate's bound on its packed data.
  size_t bound = 22;
  for (const ZipEntry& e : entries) {
    if (e.name.size() > kCountLimit || e.data.size() >= kZipLimit) return too_large;
    bound += 30 + 46 + 2 * e.name.size() + libdeflate_deflate_compress_bound(compressor.get(), e.data.size());
  }
  Archive out;
  out.reserve(bound);
  auto header = [](Archive& out, const Written& w, bool central) {
    put32(out, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(out, 20);  // made by: version 2.0
    put16(out, 20);               // needed: version 2.0 (Deflate)
    put16(out, ascii(w.entry->name) ? 0 : kUtf8Names);
    put16(out, 8);                // Deflate
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, w.crc);
    put32(out, w.packed);
    put32(out, w.entry->data.size());
    put16(out, w.entry->name.size());
    put16(out, 0);  // extra field
    if (central) {
      put16(out, 0);  // comment
      put16(out, 0);  // disk
      put16(out, 0);  // internal attributes
      put32(out, 0);  // external attributes
      put32(out, w.offset);
    }
    out.insert(out.end(), w.entry->name.begin(), w.entry->name.end());
  };
  for (const ZipEntry& e : entries) {
    // This offset goes into the entry's 32-bit central field, so it must fit before the entry is
    // written.
    if (out.size() >= kZipLimit) return too_large;
    Written w{&e, out.size(), libdeflate_crc32(0, e.data.data(), e.data.size()), 0};
    // The header is written with the packed size once it is known.
    const size_t start = out.size();
    const size_t data_at = start + 30 + e.name.size();
    // Room for the header and the worst-case packed data; the surplus is cut off by the resize
    // below.
    out.resize(data_at + libdeflate_deflate_compress_bound(compressor.get(), e.data.size()));
    w.packed = libdeflate_deflate_compress(compressor.get(), e.data.data(), e.data.size(), out.data() + data_at,
                                           out.size() - data_at);
    // libdeflate returns 0 when its output does not fit the buffer.
    if (w.packed == 0 || w.packed >= kZipLimit) return too_large;
    Archive local;
    header(local, w, false);
    // The 30-byte header plus name fills exactly the gap left in front of the data.
    std::copy(local.begin(), local.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
    out.resize(data_at + w.packed);
    written.push_back(w);
  }
  const size_t directory = out.size();
  for (const Written& w : written) header(out, w, true);
  if (out.size() >= kZipLimit) return too_large;
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the directory
  put16(out, written.size());
  put16(out, written.size());
  // The twelve bytes so far are the signature and the four 16-bit fields, so this is the central
  // directory's length: one entry with a 5-byte name gives 46 + 5 = 51.
  put32(out, out.size() - directory - 12);  // 12 bytes of this record so far
  put32(out, directory);
  put16(out, 0);  // comment
  return out;
}

}  // namespace archive
