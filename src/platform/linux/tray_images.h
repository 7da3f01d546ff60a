// The three embedded 32 x 32 RGBA tray pictures (work, break, idle).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/linux/tray_text.h"
#include "util/result.h"

namespace platform::linux_os {

struct TrayPng {
  const unsigned char* data;
  size_t size;
};

TrayPng tray_png(TrayImage image);

inline constexpr TrayImage kTrayImages[] = {TrayImage::kWork, TrayImage::kBreak, TrayImage::kIdle};

// The icon name the panel looks the picture up by; its file is the name with ".png".
std::string_view tray_image_name(TrayImage image);

// Makes `dir` and writes the three pictures into it, each replacing its file
// whole, so that a panel reading one meanwhile (or the next start, after this
// one was cut short) finds the old picture or the new. Every picture is tried;
// the first failure's text, naming its file.
util::Result<void> tray_images_write(const std::filesystem::path& dir);

}  // namespace platform::linux_os
