#include "archive/unzip.h"

#include <libdeflate.h>
#include <zip.h>

#include <string>

namespace archive {
namespace {

std::string code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct FileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using File = std::unique_ptr<zip_file_t, FileClose>;

// Reads exactly size bytes of an open entry, and checks that nothing follows
// (libzip checks the CRC at the end, and again as the entry is closed).
util::Result<void> read_exactly(zip_t* zip, zip_file_t* file, uint8_t* out, uint64_t size) {
  uint64_t done = 0;
  uint8_t extra = 0;
  for (;;) {
    const zip_int64_t n = done < size ? zip_fread(file, out + done, size - done) : zip_fread(file, &extra, 1);
    if (n < 0) {
      std::string error = zip_error_strerror(zip_file_get_error(file));
      zip_fclose(file);
      return util::Error{error};
    }
    if (n == 0) break;
    if (done >= size) {
      zip_fclose(file);
      return util::Error{code_text(ZIP_ER_INCONS)};
    }
    done += static_cast<uint64_t>(n);
  }
  if (zip_fclose(file) != 0) return util::Error{zip_strerror(zip)};
  if (done != size) return util::Error{code_text(ZIP_ER_INCONS)};
  return {};
}

}  // namespace

void ZipReader::Discard::operator()(zip_t* z) const { zip_discard(z); }

util::Result<ZipReader> ZipReader::open(std::span<const uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip only reads a buffer source, though its interface takes no const.
  zip_source_t* src = zip_source_buffer_create(const_cast<uint8_t*>(bytes.data()), bytes.size(), 0, &error);
  zip_t* zip = src != nullptr ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (zip == nullptr) {
    if (src != nullptr) zip_source_free(src);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return util::Error{text};
  }
  zip_error_fini(&error);
  return ZipReader(zip);
}

util::Result<ZipReader> ZipReader::open(const std::filesystem::path& file) {
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip == nullptr) return util::Error{file.string() + ": " + code_text(code)};
  return ZipReader(zip);
}

util::Result<ZipStat> ZipReader::find(std::string_view name) const {
  const std::string wanted(name);
  const zip_int64_t index = zip_name_locate(zip_.get(), wanted.c_str(), 0);
  if (index < 0) return util::Error{code_text(ZIP_ER_NOENT)};
  zip_stat_t st;
  zip_stat_init(&st);
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
  if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || (st.valid & kNeeded) != kNeeded) {
    return util::Error{code_text(ZIP_ER_INCONS)};
  }
  return ZipStat{static_cast<uint64_t>(index), st.size, st.comp_size, st.crc, st.comp_method};
}

util::Result<void> ZipReader::read_into(const ZipStat& entry, std::span<uint8_t> out) const {
  if (out.size() != entry.size) return util::Error{code_text(ZIP_ER_INVAL)};
  zip_t* zip = zip_.get();
  if (entry.method != ZipStat::kDeflate) {
    zip_file_t* file = zip_fopen_index(zip, entry.index, 0);
    if (file == nullptr) return util::Error{zip_strerror(zip)};
    return read_exactly(zip, file, out.data(), entry.size);
  }
  // Deflate goes through libdeflate in one pass from the packed bytes, several
  // times faster than libzip's stream for a database image.
  std::vector<uint8_t> packed(entry.packed);
  zip_file_t* file = zip_fopen_index(zip, entry.index, ZIP_FL_COMPRESSED);
  if (file == nullptr) return util::Error{zip_strerror(zip)};
  if (auto read = read_exactly(zip, file, packed.data(), packed.size()); !read) return read;
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return util::Error{"out of memory"};
  size_t got = 0;
  if (libdeflate_deflate_decompress(inflater.get(), packed.data(), packed.size(), out.data(), out.size(), &got) !=
          LIBDEFLATE_SUCCESS ||
      got != out.size()) {
    return util::Error{code_text(ZIP_ER_COMPRESSED_DATA)};
  }
  if (libdeflate_crc32(0, out.data(), out.size()) != entry.crc) return util::Error{code_text(ZIP_ER_CRC)};
  return {};
}

util::Result<std::vector<uint8_t>> ZipReader::read(const ZipStat& entry, uint64_t limit) const {
  if (entry.size > limit) return util::Error{"archive: entry too large"};
  std::vector<uint8_t> out(entry.size);
  if (auto read = read_into(entry, out); !read) return util::Error{read.error()};
  return out;
}

util::Result<std::vector<uint8_t>> ZipReader::read_head(const ZipStat& entry, size_t n) const {
  const size_t wanted = entry.size < n ? static_cast<size_t>(entry.size) : n;
  File file(zip_fopen_index(zip_.get(), entry.index, 0));
  if (!file) return util::Error{zip_strerror(zip_.get())};
  std::vector<uint8_t> head(wanted);
  size_t got = 0;
  while (got < wanted) {
    const zip_int64_t read = zip_fread(file.get(), head.data() + got, wanted - got);
    if (read < 0) return util::Error{zip_error_strerror(zip_file_get_error(file.get()))};
    if (read == 0) return util::Error{code_text(ZIP_ER_INCONS)};
    got += static_cast<size_t>(read);
  }
  return head;
}

}  // namespace archive
