// The shared test support's own promises: a failed setup step ends the test
// at its line, and a body run as a user runs in a fresh process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "support/child.h"
#include "support/must.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

util::Result<int> refused() { return util::Error{"no room left"}; }

// A step a few calls deep, as a fixture's helpers make them.
constexpr int kStepLine = __LINE__ + 1;
int new_row_id() { return testing_support::must(refused()); }

// Run only by the test below, which expects it to fail.
TEST(TestSupport, DISABLED_SetupThatFails) {
  const int id = new_row_id();
  std::cout << "ran on with id " << id << std::endl;
  ADD_FAILURE() << "ran on past the failed step";
}

TEST(TestSupport, AFailedSetupStepEndsTheTestAtItsLine) {
  const auto run = testing_support::run_test_alone("TestSupport.DISABLED_SetupThatFails");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("test_support_test.cpp:" + std::to_string(kStepLine) + ": Failure"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("a setup step failed: no room left"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("ran on"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[  FAILED  ] TestSupport.DISABLED_SetupThatFails"), std::string::npos)
      << run.output;
}

// Each call runs in a process of its own (started afresh, not forked from
// this one, which would carry the locks of this process's other threads), in
// the test's folder as it was at that call, as the user nobody under root.
TEST(TestSupport, ABodyAsTheUserRunsInAProcessOfItsOwnAtItsOwnCall) {
  testing_support::TempDir dir;
  testing_support::write_text(dir.path() / "made-before", "x");
  const auto where = [](const std::string& name) {
    return [name] {
      return name + (fs::exists("made-before") ? " sees the folder" : " misses the folder") +
             (fs::exists("made-between") ? " and the later file" : "") +
             (::geteuid() == 0 ? " as root" : " as a user") + " in process " + std::to_string(::getpid());
    };
  };
  const std::string here = " in process " + std::to_string(::getpid());
  const auto first = testing_support::in_child_as_user(dir.path(), where("first"));
  testing_support::write_text(dir.path() / "made-between", "x");
  const auto second = testing_support::in_child_as_user(dir.path(), where("second"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->rfind("first sees the folder as a user in process ", 0), 0u) << *first;
  EXPECT_EQ(second->rfind("second sees the folder and the later file as a user in process ", 0), 0u) << *second;
  EXPECT_NE(*first, "first sees the folder as a user" + here);
  EXPECT_NE(first->substr(first->rfind(' ')), second->substr(second->rfind(' ')));
}

// A temporary folder below one of root's own (0700), as a CI job's may be:
// the body still reaches the test's files by absolute path, also in a folder
// below the one handed over, and the folders above keep their modes.
TEST(TestSupport, ABodyAsTheUserReachesItsFilesUnderAPrivateTemporaryFolder) {
  testing_support::TempDir outer;  // made 0700
  const fs::path tmp = outer.path() / "tmp";
  fs::create_directory(tmp);
  fs::permissions(tmp, fs::perms::owner_all);
  setenv("TMPDIR", tmp.c_str(), 1);
  testing_support::TempDir dir;
  const fs::path inner = dir.path() / "inner";
  testing_support::write_text(inner / "note", "reached");
  const auto read = testing_support::in_child_as_user(inner, [file = inner / "note"] {
    return testing_support::read_text(file) + (::geteuid() == 0 ? " as root" : " as a user");
  });
  EXPECT_EQ(read, "reached as a user");
  EXPECT_EQ(fs::status(outer.path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(tmp).permissions(), fs::perms::owner_all);
}

}  // namespace
