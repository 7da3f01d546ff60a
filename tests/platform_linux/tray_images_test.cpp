// The tray's picture files at every point where the system can refuse their
// write: each holds the old picture or the new, never part of one, and a
// picture left old is told.
#include "platform/linux/tray_images.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/fail_points.h"
#include "support/temp_dir.h"

namespace platform::linux_os {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path file_of(const fs::path& dir, TrayImage image) {
  return dir / (std::string(tray_image_name(image)) + ".png");
}

std::string picture(TrayImage image) {
  const TrayPng png = tray_png(image);
  return std::string(reinterpret_cast<const char*>(png.data), png.size);
}

TEST(TrayImages, EachFileIsTheOldPictureOrTheNewAtEveryFailure) {
  testing_support::TempDir tmp;
  const fs::path dir = tmp.path() / "tray";
  util::sys::fail_reset();
  ASSERT_TRUE(tray_images_write(dir));
  const uint64_t points = util::sys::calls();
  ASSERT_GE(points, 9u);  // each picture's bytes, its sync and its rename
  for (TrayImage image : kTrayImages) EXPECT_EQ(read(file_of(dir, image)), picture(image));

  for (const bool sticky : {false, true}) {
    for (const int error : {ENOSPC, EIO}) {
      for (uint64_t n = 1; n <= points; ++n) {
        SCOPED_TRACE("point " + std::to_string(n) + ", errno " + std::to_string(error) +
                     (sticky ? ", for good" : ""));
        for (TrayImage image : kTrayImages)
          std::ofstream(file_of(dir, image), std::ios::binary) << "old";
        util::sys::fail_reset();
        util::sys::fail_nth(n, error, sticky);
        const auto written = tray_images_write(dir);
        util::sys::fail_reset();
        int old = 0;
        for (TrayImage image : kTrayImages) {
          const std::string now = read(file_of(dir, image));
          if (now == "old") {
            ++old;
          } else {
            EXPECT_EQ(now, picture(image)) << tray_image_name(image);
          }
        }
        EXPECT_EQ(written.ok(), old == 0) << (written ? "" : written.error());
        // The pictures after a single failure are still written.
        if (!sticky) {
          EXPECT_LE(old, 1);
        }
        if (!written) {
          EXPECT_NE(written.error().find(dir.string()), std::string::npos) << written.error();
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 3)
            << "a temporary stayed beside the pictures";
      }
    }
  }
}

}  // namespace
}  // namespace platform::linux_os
