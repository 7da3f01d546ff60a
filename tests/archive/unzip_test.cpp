#include "archive/unzip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "archive/zip.h"
#include "random_text.h"
#include "support/libzip_archive.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kMarkup = [] {
  std::string s;
  for (int i = 0; i < 5000; ++i) s += "<row r=\"" + std::to_string(i) + "\"/>";
  return s;
}();

Bytes archive_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<archive::ZipEntry> entries;
  for (const auto& [name, data] : files) entries.emplace_back(name, std::string_view(data));
  auto zip = archive::zip_build(entries, 6);
  EXPECT_TRUE(zip) << zip.error();
  return zip ? Bytes(zip->begin(), zip->end()) : Bytes();
}

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Every entry the writer packs comes back whole through each way of reading,
// from memory and from a file.
TEST(Unzip, ReadsBackWhatTheWriterPacked) {
  const std::string random = archive_test::random_text(70'000);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""}, {"markup.xml", kMarkup}, {"random.bin", random}, {"\xC3\xA4.txt", "\xC3\xA4"}};
  const Bytes bytes = archive_of(files);
  testing_support::TempDir dir;
  const auto path = dir.path() / "a.zip";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  auto from_memory = archive::ZipReader::open(bytes);
  auto from_file = archive::ZipReader::open(path);
  ASSERT_TRUE(from_memory) << from_memory.error();
  ASSERT_TRUE(from_file) << from_file.error();
  for (const archive::ZipReader* zip : {&*from_memory, &*from_file}) {
    for (const auto& [name, data] : files) {
      const auto st = zip->find(name);
      ASSERT_TRUE(st) << name << ": " << st.error();
      EXPECT_EQ(st->size, data.size());
      EXPECT_EQ(st->method, archive::ZipStat::kDeflate);
      const auto whole = zip->read(*st, data.size());  // a limit of exactly its size is enough
      ASSERT_TRUE(whole) << name << ": " << whole.error();
      EXPECT_TRUE(text(*whole) == data) << name;
      Bytes into(data.size());
      EXPECT_TRUE(zip->read_into(*st, into)) << name;
      EXPECT_TRUE(text(into) == data) << name;
      const auto head = zip->read_head(*st, 100);
      ASSERT_TRUE(head) << name << ": " << head.error();
      EXPECT_EQ(text(*head), data.substr(0, 100)) << name;
    }
  }
}

// Offsets of an archive of one entry named "e" written by zip_build.
constexpr size_t kLocalCrc = 14;
constexpr size_t kLocalData = 30 + 1;
size_t central_crc(const Bytes& zip) {
  const size_t at = zip.size() - 22 - 46 - 1;  // the one directory record, before the end record
  EXPECT_EQ(zip[at], 0x50);
  EXPECT_EQ(zip[at + 1], 0x4b);
  return at + 16;
}

constexpr size_t kLocalSize = 22;

// A private file that entries are streamed into, and read back from.
class Sink {
 public:
  Sink() : path_(dir_.path() / "sink"), fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
  }
  ~Sink() { ::close(fd_); }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testing_support::TempDir dir_;
  std::filesystem::path path_;
  int fd_;
};

// An archive of one entry stored without compression, by libzip.
Bytes stored_archive_of(const std::string& name, const std::string& data) {
  return testing_support::libzip_archive({{name, data}}, true);
}

// The archive of one entry named "e" with `extra` bytes put after its packed
// data, inside the entry: the sizes and offsets that follow are moved to fit.
Bytes with_bytes_after_the_stream(Bytes zip, const std::string& extra) {
  const auto u32 = [&zip](size_t at) {
    return static_cast<uint32_t>(zip[at]) | static_cast<uint32_t>(zip[at + 1]) << 8 |
           static_cast<uint32_t>(zip[at + 2]) << 16 | static_cast<uint32_t>(zip[at + 3]) << 24;
  };
  const auto add = [&zip, &u32](size_t at, uint32_t n) {
    const uint32_t value = u32(at) + n;
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  const auto n = static_cast<uint32_t>(extra.size());
  const size_t packed_end = kLocalData + u32(18);
  add(18, n);                    // the local header's packed size
  add(central_crc(zip) + 4, n);  // the directory record's packed size
  add(zip.size() - 22 + 16, n);  // the end record's offset of the directory
  zip.insert(zip.begin() + static_cast<std::ptrdiff_t>(packed_end), extra.begin(), extra.end());
  return zip;
}

// What the reader refuses, and with which text: each case damages or limits
// one archive of one entry.
TEST(Unzip, RefusesDamagedMissingAndOversizedEntries) {
  const struct Case {
    const char* what;
    std::string data;
    std::function<void(Bytes&)> damage;
    const char* entry;
    uint64_t limit;
    std::string error;
  } cases[] = {
      {"a missing entry", kMarkup, nullptr, "other", 1 << 20, "No such file"},
      {"an entry over the limit", kMarkup, nullptr, "e", kMarkup.size() - 1, "archive: entry too large"},
      {"a CRC that does not match",
       kMarkup,
       [](Bytes& z) {
         z[kLocalCrc] ^= 1;
         z[central_crc(z)] ^= 1;
       },
       "e", 1 << 20, "CRC error"},
      {"packed data that does not inflate",
       archive_test::random_text(5000),
       [](Bytes& z) { z[kLocalData] ^= 0x06; },  // the first block's type becomes the reserved one
       "e", 1 << 20, "Compressed data invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = archive_of({{"e", c.data}});
    if (c.damage) c.damage(bytes);
    auto zip = archive::ZipReader::open(bytes);
    ASSERT_TRUE(zip) << zip.error();
    const auto st = zip->find(c.entry);
    util::Result<Bytes> read = st ? zip->read(*st, c.limit) : util::Result<Bytes>(util::Error{st.error()});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    // Streamed to a file, a damaged entry fails alike.
    if (st && st->size <= c.limit) {
      Sink sink;
      const auto streamed = zip->read_to_fd(*st, sink.fd(), sink.path());
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error(), c.error);
    }
  }
}

// Entries streamed to a file come back whole, stored or deflated, and never
// as more bytes than they declare: one that inflates to more, or to less, is
// refused as inconsistent.
TEST(Unzip, StreamsAnEntryToAFile) {
  const std::string random = archive_test::random_text(700'000);  // several pieces
  for (const std::string* data : {&kMarkup, &random}) {
    const Bytes bytes = archive_of({{"e", *data}});
    auto zip = archive::ZipReader::open(bytes);
    ASSERT_TRUE(zip);
    const auto st = zip->find("e");
    ASSERT_TRUE(st);
    Sink sink;
    ASSERT_TRUE(zip->read_to_fd(*st, sink.fd(), sink.path()));
    EXPECT_TRUE(sink.text() == *data);
  }
  {  // stored, as another writer may leave an entry
    const Bytes bytes = stored_archive_of("e", kMarkup);
    auto zip = archive::ZipReader::open(bytes);
    ASSERT_TRUE(zip);
    const auto st = zip->find("e");
    ASSERT_TRUE(st);
    ASSERT_EQ(st->method, archive::ZipStat::kStored);
    Sink sink;
    ASSERT_TRUE(zip->read_to_fd(*st, sink.fd(), sink.path()));
    EXPECT_TRUE(sink.text() == kMarkup);
  }
  // The declared inflated size patched in both headers.
  for (const int64_t change : {-1, +1, -1000}) {
    SCOPED_TRACE(change);
    Bytes bytes = archive_of({{"e", kMarkup}});
    const auto declared = static_cast<uint32_t>(static_cast<int64_t>(kMarkup.size()) + change);
    for (const size_t at : {kLocalSize, central_crc(bytes) + 8}) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(declared >> (8 * i));
    }
    auto zip = archive::ZipReader::open(bytes);
    ASSERT_TRUE(zip) << zip.error();
    const auto st = zip->find("e");
    ASSERT_TRUE(st);
    ASSERT_EQ(st->size, declared);
    Sink sink;
    const auto streamed = zip->read_to_fd(*st, sink.fd(), sink.path());
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "Zip archive inconsistent");
    EXPECT_LE(sink.text().size(), declared);
  }
  // Bytes after the end of the packed stream, inside the entry's declared
  // packed size: the inflated size and CRC still match, only the leftover shows.
  {
    const Bytes bytes = with_bytes_after_the_stream(archive_of({{"e", kMarkup}}), "trailing");
    auto zip = archive::ZipReader::open(bytes);
    ASSERT_TRUE(zip) << zip.error();
    const auto st = zip->find("e");
    ASSERT_TRUE(st);
    Sink sink;
    const auto streamed = zip->read_to_fd(*st, sink.fd(), sink.path());
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "Zip archive inconsistent");
  }
}

// A write that fails names the file written, stored or inflated alike.
TEST(Unzip, AFailedWriteNamesTheFile) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const Bytes& bytes : {archive_of({{"e", kMarkup}}), stored_archive_of("e", kMarkup)}) {
    auto zip = archive::ZipReader::open(bytes);
    ASSERT_TRUE(zip);
    const auto st = zip->find("e");
    ASSERT_TRUE(st);
    const auto streamed = zip->read_to_fd(*st, full, "/data/tracker.db");
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "/data/tracker.db: No space left on device") << st->method;
  }
  ::close(full);
}

// The head of an entry comes without its CRC check, which needs the whole
// entry: the caller can judge it before inflating the rest.
TEST(Unzip, HeadIsReadWithoutTheWholeEntry) {
  Bytes bytes = archive_of({{"e", kMarkup}});
  bytes[kLocalCrc] ^= 1;
  bytes[central_crc(bytes)] ^= 1;
  auto zip = archive::ZipReader::open(bytes);
  ASSERT_TRUE(zip);
  const auto st = zip->find("e");
  ASSERT_TRUE(st);
  const auto head = zip->read_head(*st, 16);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(text(*head), kMarkup.substr(0, 16));
}

TEST(Unzip, RefusesWhatIsNoArchive) {
  const Bytes junk(200, 7);
  EXPECT_FALSE(archive::ZipReader::open(junk));
  // No bytes at all make an archive without entries, as libzip sees them.
  auto empty = archive::ZipReader::open(Bytes());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->find("e"));
  testing_support::TempDir dir;
  const auto missing = archive::ZipReader::open(dir.path() / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("none.zip"), std::string::npos);
}

// The declared sizes alone decide: a stored entry is as large as it is
// packed, deflate expands at most 1032 times (plus a little), and nothing
// reaches 4 GiB without ZIP64.
TEST(Unzip, EntrySizesArePlausibleUpToTheirBounds) {
  using S = archive::ZipStat;
  const struct {
    const char* name;
    S st;
    bool plausible;
  } cases[] = {
      {"stored as packed", {.size = 500, .packed = 500, .method = S::kStored}, true},
      {"stored larger than packed", {.size = 501, .packed = 500, .method = S::kStored}, false},
      {"stored smaller than packed", {.size = 500, .packed = 501, .method = S::kStored}, false},
      {"deflate at the expansion bound",
       {.size = 1000 * 1032 + 1024, .packed = 1000, .method = S::kDeflate},
       true},
      {"deflate one past it",
       {.size = 1000 * 1032 + 1025, .packed = 1000, .method = S::kDeflate},
       false},
      {"largest size without ZIP64",
       {.size = 0xFFFFFFFEu, .packed = 0xFFFFFFFEu, .method = S::kStored},
       true},
      {"the ZIP64 marker size",
       {.size = 0xFFFFFFFFu, .packed = 0xFFFFFFFFu, .method = S::kStored},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive::entry_size_plausible(c.st), c.plausible) << c.name;
  }
}

}  // namespace
