// Running another program from a test: an argument vector, never a shell.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Runs the program and waits; its exit code, or -1 when it could not start
// or ended by a signal. Its output goes to the test's own output.
int run_program(const std::vector<std::string>& argv);

// Runs `body` in a forked child whose working folder is `folder`, as the
// user nobody when the test runs as root (the folder and everything in it
// handed to nobody first), so permission bits bite as they do for a user.
// The text the body returns, or nothing when the child could not drop its
// privileges or did not end normally. The body reports through its text:
// test assertions in the child reach no one.
std::optional<std::string> in_child_as_user(const std::filesystem::path& folder,
                                            const std::function<std::string()>& body);

}  // namespace testing_support
