// Losing the X server: Xlib's default ends the process with code 1 from
// whichever thread noticed, with the running session left open. Every X
// connection of the program is watched here instead: the thread that notices
// only marks the loss and wakes the main loop, which then quits as the user
// would.
#pragma once

#include <functional>

typedef struct _XDisplay Display;

namespace platform::linux_os {

// Call right after opening a connection: a lost server makes its calls fail
// (nothing read, nothing sent) instead of ending the process. Any thread.
void display_watch(Display* display);

// Main thread, once, after the main loop's display is open: watches it and
// runs on_lost on the main loop once, when any watched connection is lost.
void display_loss_on_main(std::function<void()> on_lost);

// Whether a watched connection has been lost.
bool display_lost();

}  // namespace platform::linux_os
