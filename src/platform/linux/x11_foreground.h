// The foreground window through X11: one Display connection kept open for the
// life of the process, used by the tracker thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/system.h"

struct _XDisplay;

namespace platform::linux_os {

class X11Foreground {
 public:
  X11Foreground() = default;
  ~X11Foreground();
  X11Foreground(const X11Foreground&) = delete;
  X11Foreground& operator=(const X11Foreground&) = delete;

  std::optional<WindowSample> sample();

 private:
  _XDisplay* display();

  std::mutex mutex_;
  _XDisplay* display_ = nullptr;
  bool tried_ = false;
};

// The target of /proc/PID/exe without the " (deleted)" that the kernel appends
// for a replaced file; empty when it cannot be read.
std::string process_image(long pid);

// The text after the last '/'.
std::string file_name_of(const std::string& path);

}  // namespace platform::linux_os
