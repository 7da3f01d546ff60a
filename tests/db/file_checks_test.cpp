#include "db/file_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Header = std::array<uint8_t, db::kFileHeaderSize>;

void put32(Header& h, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A header of 4096-byte pages whose page count of 3 is vouched for (the
// change counter at 24 equals the one at 92).
Header header_of_three_pages() {
  Header h{};
  std::memcpy(h.data(), "SQLite format 3", 16);
  h[16] = 0x10;
  put32(h, 24, 7);
  put32(h, 28, 3);
  put32(h, 92, 7);
  return h;
}

// The page count sizes the file only where the header vouches for it; the
// magic and the header's length come first.
TEST(FileChecks, HeaderFitsTheFileSize) {
  const Header vouched = header_of_three_pages();
  Header unvouched = vouched;
  put32(unvouched, 92, 8);
  Header no_count = vouched;
  put32(no_count, 28, 0);
  Header big_pages = vouched;  // 1 stands for 65536
  big_pages[16] = 0;
  big_pages[17] = 1;
  Header bad_magic = vouched;
  bad_magic[15] = 'x';
  const struct {
    const char* name;
    Header header;
    uint64_t size;
    bool fits;
  } cases[] = {
      {"vouched count, its size", vouched, 3 * 4096, true},
      {"vouched count, a page more", vouched, 4 * 4096, false},
      {"vouched count, a byte less", vouched, 3 * 4096 - 1, false},
      {"count not vouched for", unvouched, 4 * 4096, true},
      {"no count", no_count, 4 * 4096, true},
      {"pages of 65536 bytes", big_pages, 3 * 65536, true},
      {"wrong magic", bad_magic, 3 * 4096, false},
      {"shorter than a header", unvouched, 99, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::file_header_fits(c.header, c.size), c.fits) << c.name;
  }
  const std::vector<uint8_t> short_header(vouched.begin(), vouched.begin() + 99);
  EXPECT_FALSE(db::file_header_fits(short_header, 3 * 4096));
  EXPECT_TRUE(db::file_magic_ok(vouched));
  EXPECT_FALSE(db::file_magic_ok(bad_magic));
}

// Only a write-ahead-log header (2 and 2) becomes a rollback-journal one.
TEST(FileChecks, MarksOnlyWriteAheadLogHeaders) {
  const struct {
    uint8_t write, read, want_write, want_read;
  } cases[] = {{2, 2, 1, 1}, {1, 1, 1, 1}, {2, 1, 2, 1}, {1, 2, 1, 2}};
  for (const auto& c : cases) {
    Header h = header_of_three_pages();
    h[18] = c.write;
    h[19] = c.read;
    db::mark_rollback_journal(h);
    EXPECT_EQ(h[18], c.want_write);
    EXPECT_EQ(h[19], c.want_read);
  }
}

}  // namespace
