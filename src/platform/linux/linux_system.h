// The Linux implementation of the OS queries: the realtime clock, X11 idle time
// (XScreenSaver) and monitors (XRandR).
#pragma once

#include "platform/system.h"

namespace platform::linux_os {

// Installs the Linux implementation as the platform.
void install();

}  // namespace platform::linux_os
