// Screen capture over X11: a rectangle of the root window as BGRX, through
// shared memory (MIT-SHM) when the server offers it, else a plain GetImage.
#pragma once

#include <optional>

#include "platform/system.h"

namespace platform::linux_os {

enum class CaptureWay { automatic, plain };

// Opens its own display connection for the one capture, and runs one capture
// at a time in the process. Nothing when the rectangle cannot be read.
std::optional<Frame> x11_capture(const MonitorRect& rect, CaptureWay way = CaptureWay::automatic);

}  // namespace platform::linux_os
