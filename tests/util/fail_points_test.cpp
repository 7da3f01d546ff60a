// The whole-file writer at every point where the system can refuse it: the
// target holds the old bytes or the new, and nothing of ours stays beside it.
#include "util/fail_points.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/must.h"
#include "util/files/whole_file.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(FailPoints, CountsAndFailsTheChosenCallOnly) {
  util::sys::fail_reset();
  util::sys::fail_nth(2, ENOSPC);
  EXPECT_EQ(util::sys::fsync(-1), -1);
  EXPECT_EQ(errno, EBADF);  // the first call reaches the system
  errno = 0;
  EXPECT_EQ(util::sys::rename("/nonexistent-a", "/nonexistent-b"), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(util::sys::fsync(-1), -1);
  EXPECT_EQ(errno, EBADF);  // one failure, not a full disk
  EXPECT_EQ(util::sys::calls(), 3u);

  util::sys::fail_nth(1, EIO, /*sticky=*/true);
  EXPECT_EQ(util::sys::fsync(-1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(util::sys::fsync(-1), -1);
  EXPECT_EQ(errno, EIO);
  util::sys::fail_reset();
  EXPECT_EQ(util::sys::calls(), 0u);
}

TEST(FailPoints, TheWholeFileWriterKeepsTheOldBytesAtEveryFailure) {
  const fs::path folder = fs::path(std::getenv("ZQX_DATA")) / "replace";
  fs::create_directories(folder);
  const fs::path target = folder / "record.json";
  testing_support::must(util::replace_file(target, "old"));

  util::sys::fail_reset();
  testing_support::must(util::replace_file(target, "counted"));
  const uint64_t points = util::sys::calls();
  ASSERT_GE(points, 3u);  // the bytes, the file's sync, the rename

  for (const int error : {ENOSPC, EIO, EDQUOT}) {
    for (uint64_t n = 1; n <= points; ++n) {
      SCOPED_TRACE("point " + std::to_string(n) + ", errno " + std::to_string(error));
      testing_support::must(util::replace_file(target, "old"));
      util::sys::fail_reset();
      util::sys::fail_nth(n, error);
      const auto written = util::replace_file(target, "new");
      util::sys::fail_reset();
      if (written) {
        // Only the folder's sync comes after the rename: the file is in place.
        EXPECT_EQ(read(target), "new");
      } else {
        EXPECT_EQ(read(target), "old");
        EXPECT_NE(written.error().find(target.string()), std::string::npos) << written.error();
      }
      EXPECT_EQ(entries(folder), 1u) << "a temporary stayed beside the target";
    }
  }
}

}  // namespace
