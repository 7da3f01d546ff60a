// The end of the process for what cannot go on: kept apart from the error
// values, which are for failures a caller can handle.
#pragma once

#include <string>

namespace util {

// Ends the process with a message: only for broken invariants and the few
// start-up failures that leave nothing sensible to do.
[[noreturn]] void fatal(const std::string& message);

}  // namespace util
