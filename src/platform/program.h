// Starting a program file as a new process, the way an installer is started.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts the file itself (no command interpreter, no search of PATH, the
// working folder unchanged) with the arguments, and does not wait for it.
// Nothing when it started; else the system's text for the failure with its
// error number, as in "Permission denied (os error 13)".
std::optional<std::string> program_start(const std::filesystem::path& file, const std::vector<std::string>& args);

}  // namespace platform
