// Shared main of the C++ test programs: the fake platform and a private data
// folder are in place before any test touches the store.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("TZ", "UTC", 0);
  tzset();
  platform::fake::install();
  testing_support::TempDir root;
  setenv("ZQX_DATA", (root.path() / "data").c_str(), 1);
  setenv("HOME", (root.path() / "home").c_str(), 1);
  return RUN_ALL_TESTS();
}
