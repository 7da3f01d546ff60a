// The three embedded 32 x 32 RGBA tray pictures (work, break, idle).
#pragma once

#include <cstddef>

#include "platform/linux/tray_text.h"

namespace platform::linux_os {

struct TrayPng {
  const unsigned char* data;
  size_t size;
};

TrayPng tray_png(TrayImage image);

}  // namespace platform::linux_os
