// Starting a program file as a new process, the way an installer is started.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"  // header-only: the platform layer links nothing of util

namespace platform {

// Starts the program file open at fd (read access is enough) as a new process
// with the arguments, and does not wait for it. The file runs from that
// descriptor, not from a path, so what runs is exactly what the caller read
// through it. `shown_as` is the program's own name (its argv[0]).
//
// The program gets descriptors 0-2 only (a "#!" script also keeps its own file
// open as descriptor 3, which its interpreter reads it through), the
// environment this process was started with (nothing this process set for
// itself afterwards), no blocked or ignored signals, and the working folder
// unchanged. On failure the system's text with its error number, as in
// "Permission denied (os error 13)".
[[nodiscard]] util::Result<void> program_start(int fd, const std::filesystem::path& shown_as,
                                               const std::vector<std::string>& args);

// The environment as this process received it ("NAME=value" entries).
const std::vector<std::string>& environment_at_start();

}  // namespace platform
