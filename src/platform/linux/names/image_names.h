// Names for process images and applications on Linux: the Windows image names
// that the category rules and the browser table expect, and the display names
// that desktop entries give.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::linux_os {

// The known Linux executables, each with the Windows image name it takes; the
// rows of one image name in the order installed_file looks for them.
std::span<const std::pair<std::string_view, std::string_view>> image_aliases();

// The image name the program knows a Linux executable by: the Windows image
// name for the applications of the default rules and the browser table
// (firefox-esr -> firefox.exe), else the file name lower-cased in ASCII.
std::string image_name(std::string_view file_name);

// The other way: the first executable of the known ones under that image name
// that a folder of the search path list (as $PATH writes it) holds
// (chrome.exe -> chromium where Chromium is installed), or nothing.
std::optional<std::string> installed_file(std::string_view image_name, std::string_view search_path);
// The same over $PATH (else the usual program folders).
std::optional<std::string> installed_file(std::string_view image_name);

// One application entry of the desktop's menu.
struct DesktopEntry {
  std::string id;          // file name without ".desktop"
  std::string name;        // Name=
  std::string wm_class;    // StartupWMClass=
  std::string exec_name;   // file name of the first word of Exec=
};

// Reads one .desktop file; nothing when it has no usable [Desktop Entry] with a Name.
std::optional<DesktopEntry> desktop_entry_parse(std::string_view id, std::string_view text);

// The Name of the entry that matches a window: its StartupWMClass equals the
// window's class, else its id equals the class, else its Exec names the same
// file as the image (all compared without case).
std::optional<std::string> desktop_name(const std::vector<DesktopEntry>& entries, std::string_view exec_file,
                                        std::string_view wm_class);

// The entries of $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications,
// earlier folders first.
std::vector<DesktopEntry> desktop_entries_load();

}  // namespace platform::linux_os
