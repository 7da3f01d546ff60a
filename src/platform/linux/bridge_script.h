// The script that every page gets before its own scripts run: the one global
// object `hourloom` through which a page calls commands, listens to events and
// works its own window.
#pragma once

namespace platform::linux_os {

extern const char* const kBridgeScript;

// Marks the root element of a see-through window's page with the class "opaque-window" when the
// screen cannot show transparency, so the page draws square corners in its own colour.
extern const char* const kOpaqueWindowScript;

}  // namespace platform::linux_os
