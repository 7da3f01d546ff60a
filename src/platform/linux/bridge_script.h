// The script that every page gets before its own scripts run: the one global
// object `hourloom` through which a page calls commands, listens to events and
// works its own window.
#pragma once

namespace platform::linux_os {

extern const char* const kBridgeScript;

}  // namespace platform::linux_os
