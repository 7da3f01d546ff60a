// The whole-file writer at every point where the system can refuse it: the
// target holds the old bytes or the new, and nothing of ours stays beside it.
#include "support/fail_points.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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

// Another program's move at one chosen call: run once, just before the nth
// call of its kind, whatever calls of other kinds come between.
TEST(FailPoints, RunsAStepBeforeTheNthCallOfItsKindOnly) {
  util::sys::fail_reset();
  std::vector<uint64_t> ran_at;
  util::sys::before_nth(util::sys::Call::fsync, 2, [&] { ran_at.push_back(util::sys::calls()); });
  EXPECT_EQ(util::sys::rename("/nonexistent-a", "/nonexistent-b"), -1);
  EXPECT_EQ(util::sys::fsync(-1), -1);
  EXPECT_TRUE(ran_at.empty());
  EXPECT_EQ(util::sys::rename("/nonexistent-a", "/nonexistent-b"), -1);
  EXPECT_EQ(util::sys::fsync(-1), -1);
  EXPECT_EQ(util::sys::fsync(-1), -1);
  EXPECT_EQ(ran_at, std::vector<uint64_t>{3});  // before the fourth call was counted
  util::sys::before_nth(util::sys::Call::rename, 1, [&] { ran_at.push_back(0); });
  util::sys::fail_reset();
  EXPECT_EQ(util::sys::rename("/nonexistent-a", "/nonexistent-b"), -1);
  EXPECT_EQ(ran_at.size(), 1u) << "a reset disarms the step";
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
