// The freedesktop ways of the shell's desktop services, for the Linux shell to
// call from its overrides: show a file in the file manager, open a path or an
// address with the default handler, and the autostart entry. Helper programs
// are started with an argument vector, never through a command interpreter,
// and reaped in the background.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace platform::linux_os {

// select: asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems)
// to show the item selected; when that fails, opens the item's folder with
// xdg-open. Otherwise xdg-open of the path. Returns at once.
void desktop_open_path(const std::filesystem::path& path, bool select);

// xdg-open of the address. Returns at once.
void desktop_open_url(const std::string& url);

// $XDG_CONFIG_HOME/autostart/Hourloom.desktop (default ~/.config/autostart).
std::filesystem::path autostart_file();

// The desktop entry that starts the program at log-on with --autostart; the
// program path is quoted and escaped as the desktop-entry rules require.
std::string autostart_entry(const std::filesystem::path& program);

// on: writes the entry (through a temporary file, making its folder); off:
// removes it, if there is one. On failure the system's reason, naming the
// file or folder; the entry is then as it was.
[[nodiscard]] util::Result<void> autostart_write(bool on, const std::filesystem::path& program);

// A file:// address of an absolute path, every byte but the unreserved ones and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace platform::linux_os
