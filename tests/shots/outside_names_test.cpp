// A row naming a file outside the screenshots folder whose day and file names
// also exist inside: the file inside is neither read nor deleted for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "shots/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;

TEST(ShotFilesOutside, SameNamesInsideAreLeftAlone) {
  testing_support::TempDir dir;
  const fs::path shots = dir.path() / "Shots";
  const std::string name = "10-00-00-m1.jpg";
  fs::create_directories(shots / "2024-05-01");
  fs::create_directories(dir.path() / "Documents" / "2024-05-01");
  // Both begin as a JPEG does: only where they lie decides.
  const std::string inside = "\xFF\xD8\xFF inside";
  const std::string outside = "\xFF\xD8\xFF outside";
  write_text(shots / "2024-05-01" / name, inside);
  write_text(dir.path() / "Documents" / "2024-05-01" / name, outside);

  for (const fs::path& row : {dir.path() / "Documents" / "2024-05-01" / name,
                              shots / ".." / "Documents" / "2024-05-01" / name}) {
    SCOPED_TRACE(row.string());
    EXPECT_FALSE(shots::shot_file_ours(row, shots));
    EXPECT_FALSE(shots::shot_file_read(row, shots));
    const auto deleted = shots::shot_file_delete(row, shots);
    EXPECT_TRUE(deleted && *deleted == shots::ShotFileDelete::none_of_ours);
  }
  EXPECT_EQ(read_text(shots / "2024-05-01" / name), inside);
  EXPECT_EQ(read_text(dir.path() / "Documents" / "2024-05-01" / name), outside);
}

}  // namespace
