// A process's image file, as the foreground sampling reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/x11_foreground.h"

namespace {

TEST(ProcessImage, ReadsTheExeLink) {
  const std::string self = platform::linux_os::process_image(getpid());
  EXPECT_EQ(platform::linux_os::file_name_of(self), "test_platform");
  EXPECT_EQ(platform::linux_os::process_image(-1), "");
  EXPECT_EQ(platform::linux_os::process_image(999999999), "");
}

}  // namespace
