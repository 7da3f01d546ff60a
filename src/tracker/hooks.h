// Calls into parts of the program that are built on top of the tracker: the
// tray refresh and the badge check. The shell installs them at start-up;
// until then they do nothing.
#pragma once

#include <functional>

namespace tracker {

using Hook = std::function<void()>;

void set_tray_refresh_hook(Hook hook);
void set_badges_check_hook(Hook hook);

// Run the installed hook, never with the tracker state locked.
void tray_refresh();
void badges_check();

}  // namespace tracker
