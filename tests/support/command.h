// Running a command line through the shell from a test, for the checkers
// that read a written file (pdftotext, qpdf, a Python snippet). The callers
// quote the paths they pass, which are the test's own temporary files.
#pragma once

#include <string>

namespace testing_support {

// The command's standard output and error together; "[exit N]" on a line of
// its own after them when it did not exit with 0.
std::string command_output(const std::string& command);

}  // namespace testing_support
