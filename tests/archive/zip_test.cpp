#include "archive/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <string>
#include <vector>

#include "random_text.h"

namespace {

struct Read {
  std::string name;
  std::string data;
  zip_uint16_t method = 0;
  time_t mtime = 0;
};

// The archive as libzip (the backup's reader) sees it, its consistency checked.
std::vector<Read> unzip(const util::UnfilledBytes& archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = src != nullptr ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (zip == nullptr) {
    if (src != nullptr) zip_source_free(src);
    ADD_FAILURE() << "libzip does not open the archive";
    return {};
  }
  std::vector<Read> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    Read r{st.name, std::string(st.size, '\0'), st.comp_method, st.mtime};
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) continue;
    // Reading to the end checks the CRC.
    EXPECT_EQ(zip_fread(file, r.data.data(), st.size), static_cast<zip_int64_t>(st.size)) << r.name;
    char more = 0;
    EXPECT_EQ(zip_fread(file, &more, 1), 0) << r.name;
    zip_fclose(file);
    out.push_back(std::move(r));
  }
  zip_discard(zip);
  return out;
}

// What each kind of entry the program writes comes back whole, in order:
// empty, markup that packs well, bytes that do not pack at all (Deflate's
// worst case, for which the buffer is sized), and a name that is not ASCII.
TEST(Zip, EntriesComeBackWholeInOrder) {
  const std::string markup = [] {
    std::string s = "<?xml version=\"1.0\"?>";
    for (int i = 0; i < 20000; ++i) s += "<row r=\"" + std::to_string(i) + "\"><c t=\"inlineStr\"/></row>";
    return s;
  }();
  const std::string noise = archive_test::random_text(300'000);
  const struct {
    std::string name, data;
  } cases[] = {{"empty", ""}, {"xl/worksheets/sheet1.xml", markup}, {"tracker.db", noise}, {"Zeitbl\xC3\xA4tter.txt", "\xC3\xA4"}};
  std::vector<archive::ZipEntry> entries;
  for (const auto& c : cases) entries.emplace_back(c.name, std::string_view(c.data));
  for (const int level : {1, 6, 12}) {
    auto zip = archive::zip_build(entries, level);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_LT(zip->size(), markup.size() / 10 + noise.size() + 1024) << "markup is packed";
    const auto read = unzip(*zip);
    ASSERT_EQ(read.size(), std::size(cases));
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].name, cases[i].name);
      EXPECT_TRUE(read[i].data == cases[i].data) << cases[i].name << " at level " << level;
      EXPECT_EQ(read[i].method, ZIP_CM_DEFLATE);
    }
    // The same input gives the same bytes.
    auto again = archive::zip_build(entries, level);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *zip);
  }
}

// General purpose flags of each local header: 0 for an ASCII name (the bytes
// of every backup written so far), bit 11 (UTF-8) otherwise.
TEST(Zip, MarksOnlyNonAsciiNamesAsUtf8) {
  const archive::ZipEntry entries[] = {{"settings.json", std::string_view("{}")},
                                       {"\xC3\xA4.xml", std::string_view("<a/>")}};
  auto zip = archive::zip_build(entries, 1);
  ASSERT_TRUE(zip);
  const auto u16 = [&](size_t at) { return size_t{(*zip)[at]} | size_t{(*zip)[at + 1]} << 8; };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_EQ(u32(0), 0x04034b50u);
  EXPECT_EQ(u16(6), 0u);
  // The second local header follows the first entry's name and packed data.
  const size_t second = 30 + u16(26) + u32(18);
  ASSERT_LT(second + 8, zip->size());
  ASSERT_EQ(u32(second), 0x04034b50u);
  EXPECT_EQ(u16(second + 6), size_t{1} << 11);
}

TEST(Zip, RefusesWhatTheFormatCannotHold) {
  const std::string long_name(0x10000, 'n');
  const archive::ZipEntry too_long[] = {{long_name, std::string_view("x")}};
  const auto refused = archive::zip_build(too_long, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "archive: too large");
}

}  // namespace
