// The state the program keeps for the whole process, put back before every
// test: the shared main runs the reset at each test's start, before the
// fixture is made, so a test sees a fresh process whatever ran before it.
// A new process-wide variable in src/ gets its line in reset_process_state.
#pragma once

#include <filesystem>

namespace testing_support {

// Remembers the environment the program reads, as the test program started
// with it (TZ already defaulted): each reset returns to it.
void remember_environment();

// Puts those variables back as remembered.
void restore_environment();

// Waits for the runtime's tasks, drops its timers and puts back every
// process-wide piece of state: a fresh fake platform (clock, input, monitors,
// shell), the environment with ZQX_DATA and HOME under `root`, a database
// opened there, the settings read afresh, an idle tracker with no hooks, no
// queued alert, no known app names, a locked vault, no pending update, the
// program's own background jobs and no command-line arguments.
void reset_process_state(const std::filesystem::path& root);

// After a test: its tasks finished, its timers dropped and the database file
// closed, so that its folder can go.
void settle_process_state();

}  // namespace testing_support
