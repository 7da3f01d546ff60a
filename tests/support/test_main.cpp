// Shared main of the C++ test programs: every test starts on a fresh process
// state (the fake platform, a private data folder of its own, no leftovers of
// the tests before it), put in place before its fixture is made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>

#include "support/process_state.h"
#include "support/temp_dir.h"

namespace {

class FreshProcess : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    testing_support::restore_environment();  // TMPDIR first: the folder goes there
    folder_.emplace();
    testing_support::reset_process_state(folder_->path());
  }
  void OnTestEnd(const testing::TestInfo&) override {
    testing_support::settle_process_state();
    folder_.reset();
  }

 private:
  std::optional<testing_support::TempDir> folder_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("TZ", "UTC", 0);
  tzset();
  testing_support::remember_environment();
  // Code run outside a test (a suite's set-up) finds a platform and a data folder too.
  testing_support::TempDir root;
  testing_support::reset_process_state(root.path());
  testing::UnitTest::GetInstance()->listeners().Append(new FreshProcess);
  const int failed = RUN_ALL_TESTS();
  testing_support::settle_process_state();
  return failed;
}
