#include "archive/unzip.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "util/files/descriptors.h"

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
    const zip_int64_t n =
        done < size ? zip_fread(file, out + done, size - done) : zip_fread(file, &extra, 1);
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

// Pieces of a streamed entry: large enough that the system calls and
// libzip's layers cost little, small enough to be nothing beside the entry.
constexpr size_t kPiece = size_t{1} << 18;

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Inflates a raw Deflate stream of `packed` bytes read from file into fd
// (the file target names), stopping as soon as more than `size` bytes would come out.
// The CRC is left to the caller, which gets it in crc.
util::Result<void> inflate_to_fd(zip_file_t* file, uint64_t packed, uint64_t size, int fd,
                                 const std::filesystem::path& target, uint32_t& crc) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return util::Error{"out of memory"};
  std::unique_ptr<z_stream, InflateEnd> end(&stream);
  std::vector<uint8_t> in(kPiece);
  std::vector<uint8_t> out(kPiece);
  uint64_t read = 0;
  uint64_t written = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (stream.avail_in == 0 && read < packed) {
      const zip_int64_t n =
          zip_fread(file, in.data(), std::min<uint64_t>(in.size(), packed - read));
      if (n < 0) return util::Error{zip_error_strerror(zip_file_get_error(file))};
      if (n == 0) return util::Error{code_text(ZIP_ER_INCONS)};
      read += static_cast<uint64_t>(n);
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&stream, Z_NO_FLUSH);
    // No progress: every packed byte is in and the stream has not ended.
    if (rc == Z_BUF_ERROR) return util::Error{code_text(ZIP_ER_INCONS)};
    if (rc != Z_OK && rc != Z_STREAM_END) {
      return util::Error{code_text(rc == Z_MEM_ERROR ? ZIP_ER_MEMORY : ZIP_ER_COMPRESSED_DATA)};
    }
    const size_t got = out.size() - stream.avail_out;
    if (got > size - written)
      return util::Error{code_text(ZIP_ER_INCONS)};  // more than it declares
    if (const int failure = util::write_all(fd, {reinterpret_cast<const char*>(out.data()), got});
        failure != 0) {
      return util::file_error(target, failure);
    }
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, out.data(), got));
    written += got;
  }
  // Nothing may follow the stream within the entry, and the entry is whole.
  if (stream.avail_in != 0 || read != packed || written != size)
    return util::Error{code_text(ZIP_ER_INCONS)};
  return {};
}

}  // namespace

void ZipReader::Discard::operator()(zip_t* z) const {
  zip_discard(z);
}

util::Result<ZipReader> ZipReader::open(std::span<const uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip only reads a buffer source, though its interface takes no const.
  zip_source_t* src =
      zip_source_buffer_create(const_cast<uint8_t*>(bytes.data()), bytes.size(), 0, &error);
  zip_t* zip =
      src != nullptr ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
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

util::Result<ZipReader> ZipReader::open_fd(int fd) {
  // libzip closes the descriptor it is given, once it has opened the archive.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return util::Error{std::strerror(errno)};
  int code = 0;
  zip_t* zip = zip_fdopen(own, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip == nullptr) {
    ::close(own);
    return util::Error{code_text(code)};
  }
  return ZipReader(zip);
}

util::Result<ZipStat> ZipReader::find(std::string_view name) const {
  const std::string wanted(name);
  const zip_int64_t index = zip_name_locate(zip_.get(), wanted.c_str(), 0);
  if (index < 0) return util::Error{code_text(ZIP_ER_NOENT)};
  zip_stat_t st;
  zip_stat_init(&st);
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
  if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      (st.valid & kNeeded) != kNeeded) {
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
  if (libdeflate_deflate_decompress(inflater.get(), packed.data(), packed.size(), out.data(),
                                    out.size(), &got) != LIBDEFLATE_SUCCESS ||
      got != out.size()) {
    return util::Error{code_text(ZIP_ER_COMPRESSED_DATA)};
  }
  if (libdeflate_crc32(0, out.data(), out.size()) != entry.crc)
    return util::Error{code_text(ZIP_ER_CRC)};
  return {};
}

util::Result<void> ZipReader::read_to_fd(const ZipStat& entry, int fd,
                                         const std::filesystem::path& target) const {
  zip_t* zip = zip_.get();
  if (entry.method == ZipStat::kStored) {
    File file(zip_fopen_index(zip, entry.index, 0));
    if (!file) return util::Error{zip_strerror(zip)};
    // libzip checks the CRC as the end is read.
    std::vector<uint8_t> piece(kPiece);
    uint64_t done = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), piece.data(), piece.size());
      if (n < 0) return util::Error{zip_error_strerror(zip_file_get_error(file.get()))};
      if (n == 0) break;
      if (static_cast<uint64_t>(n) > entry.size - done)
        return util::Error{code_text(ZIP_ER_INCONS)};
      const auto bytes =
          std::string_view(reinterpret_cast<const char*>(piece.data()), static_cast<size_t>(n));
      if (const int failure = util::write_all(fd, bytes); failure != 0)
        return util::file_error(target, failure);
      done += static_cast<uint64_t>(n);
    }
    if (zip_fclose(file.release()) != 0) return util::Error{zip_strerror(zip)};
    if (done != entry.size) return util::Error{code_text(ZIP_ER_INCONS)};
    return {};
  }
  if (entry.method != ZipStat::kDeflate) return util::Error{code_text(ZIP_ER_COMPNOTSUPP)};
  // The packed bytes as they are, through zlib's streaming inflate: libzip's
  // own stream reads in small pieces, and libdeflate inflates only whole.
  File file(zip_fopen_index(zip, entry.index, ZIP_FL_COMPRESSED));
  if (!file) return util::Error{zip_strerror(zip)};
  uint32_t crc = 0;
  if (auto inflated = inflate_to_fd(file.get(), entry.packed, entry.size, fd, target, crc);
      !inflated)
    return inflated;
  if (crc != entry.crc) return util::Error{code_text(ZIP_ER_CRC)};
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

bool entry_size_plausible(const ZipStat& entry) {
  constexpr uint64_t kZipLimit = 0xFFFFFFFFu;
  if (entry.size >= kZipLimit) return false;
  if (entry.method == ZipStat::kStored) return entry.size == entry.packed;
  return entry.size <= entry.packed * 1032 + 1024;
}

}  // namespace archive
