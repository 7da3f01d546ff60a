// The tray icon over the StatusNotifier protocol (libayatana-appindicator):
// one icon with a state image, a title the panel shows as its tooltip, and a
// menu that is replaced whole when it changes. Without a StatusNotifier host
// the indicator stands in with an icon on the XEmbed system tray, which shows
// the title as its tooltip, brings the main window up on a left click (the
// item "show") and opens the menu on a right click. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray_text.h"

namespace platform::linux_os {

// Whether a panel can show a tray icon now: a StatusNotifier host registered
// on the session bus, or an owner of the XEmbed system tray selection
// _NET_SYSTEM_TRAY_S{screen}. Main thread.
bool tray_host_present();

class Tray {
 public:
  // Writes the three state images where the panel can read them; an image
  // that does not decode ends the process ("tray icon").
  Tray(const std::string& id, std::function<void(const std::string& item)> on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_menu(const std::vector<TrayItem>& items);
  void set_image(TrayImage image);
  void set_tooltip(const std::string& text);

  // What the panel shows now (for tests and diagnostics).
  std::string tooltip() const;
  TrayImage image() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::linux_os
