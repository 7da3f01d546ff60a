// Screen capture over X11: a rectangle of the root window as BGRX, through
// shared memory (MIT-SHM) when the server offers it, else a plain GetImage.
#pragma once

#include <functional>
#include <optional>

#include "platform/system.h"

namespace platform::linux_os {

enum class CaptureWay { automatic, plain };

// Opens its own display connection for the one capture, and runs one capture
// at a time in the process. Nothing when the rectangle cannot be read.
std::optional<Frame> x11_capture(const MonitorRect& rect, CaptureWay way = CaptureWay::automatic);

// The same, lending the pixels where they lie (the shared-memory segment or
// Xlib's image) to `use`, which runs with the capture lock held.
bool x11_capture_with(const MonitorRect& rect, CaptureWay way, const std::function<void(const FrameView&)>& use);

}  // namespace platform::linux_os
