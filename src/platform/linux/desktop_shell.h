// The program's desktop: the three windows with their rules, the tray icon
// and menu, the global shortcuts and the exit request, over the GTK shell.
// The tracker and the interface language come in through hooks, so this
// layer depends on nothing above the settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/web_shell.h"

namespace platform::linux_os {

struct DesktopHooks {
  // "start", "break", "resume", "end" or "toggle" (source "timer" where it applies).
  std::function<void(const std::string& action)> tracker;
  // The tracker state text and today's work in seconds, for the tray.
  std::function<std::pair<std::string, int64_t>()> status;
  // The interface language ("bn" or anything else).
  std::function<std::string()> ui_lang;
};

class Desktop {
 public:
  // Main thread, after gtk_init. Owns the shell; shell() stays valid for the run.
  Desktop(std::unique_ptr<WebShell> shell, DesktopHooks hooks);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  WebShell& shell() { return *shell_; }

  // Creates the hidden main window of the built-in configuration (main thread).
  bool create_main_window();
  // The tray icon with its menu and first refresh (main thread).
  void create_tray();

  // Any thread.
  void main_window_show();
  void mini_window_set(bool on);
  void tray_refresh();
  void tray_menu_rebuild();
  void hotkeys_register();
  void exit(int code);

  // Main thread.
  void mini_window_apply(bool on);
  void popup_window_show();
  void tray_menu_event(const std::string& id);
  void shortcut_event(const std::string& action, bool pressed);

  struct Parts;

 private:
  std::unique_ptr<WebShell> shell_;
  DesktopHooks hooks_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace platform::linux_os
