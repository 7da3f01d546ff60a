// Running another program from a test: an argument vector, never a shell.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Runs the program and waits; its exit code, or -1 when it could not start
// or ended by a signal. Its output goes to the test's own output.
int run_program(const std::vector<std::string>& argv);

}  // namespace testing_support
