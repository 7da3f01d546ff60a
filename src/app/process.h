// Facts about this run of the process that several parts read.
#pragma once

#include <string>
#include <vector>

namespace app {

// The command-line arguments (the program name first), set once by the entry.
void process_args_set(std::vector<std::string> args);
std::vector<std::string> process_args();

// True when an argument is exactly "--autostart" (a start at log-on).
bool autostarted();

}  // namespace app
