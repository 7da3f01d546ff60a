// The single-instance guard's files in the data folder: the lock a running
// instance holds and the socket a second start talks to. Named below the
// guard's own module, so that every program that runs the start-up guards
// them, the headless host (which takes no guard of its own) included.
#pragma once

namespace util {

inline constexpr const char* kInstanceLockName = "hourloom.lock";
inline constexpr const char* kInstanceSocketName = "hourloom.sock";

// Registers both as live files: a file the user chose in their place would let a
// second instance run on the same data.
void instance_live_files_register();

}  // namespace util
