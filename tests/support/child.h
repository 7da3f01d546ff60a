// Running another program from a test: an argument vector, never a shell.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Runs the program and waits; its exit code, or -1 when it could not start
// or ended by a signal. Its output goes to the test's own output.
int run_program(const std::vector<std::string>& argv);

// What a run of this test program on one test alone left: its exit code (-1
// when it could not start or ended by a signal) and its standard output.
struct TestRun {
  int exit_code = -1;
  std::string output;
};

// Runs this test program again in a fresh process on the one test `name`
// ("Suite.Test"; a disabled test runs too) with `env` ("NAME=value") added
// to this process's environment, and waits for it. A fresh process, not a
// fork: a fork of this one would carry locks its other threads held.
TestRun run_test_alone(const std::string& name, const std::vector<std::string>& env = {});

// As run_test_alone, without waiting: the fresh process's id (-1 when it
// could not start), for the caller to kill or wait for; its output goes to
// the test's own.
pid_t test_alone_start(const std::string& name, const std::vector<std::string>& env = {});

// Runs `body` in a fresh process whose working folder is `folder`, as the
// user nobody when the test runs as root (the folder and everything in it
// handed to nobody first), so permission bits bite as they do for a user.
// The fresh process is this test program on the calling test alone: it runs
// the test from its start, in folders of its own (where the user can reach
// them, also when TMPDIR lies below a folder of root's), up to this call (the
// same call: the test's first, second, ...), and there runs the body and ends. So
// the body may use only what the test made before the call, and the test
// must reach the call the same way each time. The text the body returns, or
// nothing when the process could not drop its privileges or did not get to
// the body (its output then goes to the test's). The body reports through
// its text: test assertions in it reach no one.
std::optional<std::string> in_child_as_user(const std::filesystem::path& folder,
                                            const std::function<std::string()>& body);

}  // namespace testing_support
