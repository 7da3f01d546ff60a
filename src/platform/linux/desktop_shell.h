// The program's shell on a Linux X11 desktop: the three windows with their
// rules, the tray icon and menu, the global shortcuts, the exit request, the
// desktop services and file dialogs, over GTK, WebKitGTK and the indicator.
// The program's decisions (the tracker, the settings) come in through the
// hooks, so this layer depends on nothing above util.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/web_shell.h"
#include "platform/shell.h"

namespace platform::linux_os {

class DesktopShell final : public Shell {
 public:
  // Main thread, after gtk_init.
  explicit DesktopShell(std::unique_ptr<WebShell> web);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  WebShell& web() { return *web_; }

  // Main thread: the hidden main window of the built-in configuration, and
  // the tray icon (its menu and state come with tray_menu_rebuild and tray_refresh).
  bool create_main_window();
  void create_tray();
  // Ends the event loop's run with the code of the last exit request.
  int run() { return web_->run(); }
  // A quit the user asked for (tray, close rule, logout, the display gone):
  // the running session ends first, then the process exits with 0.
  void quit_as_asked();

  void hooks_set(ShellHooks hooks) override;
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void run_on_main(std::function<void()> work) override;
  void show_popup() override;
  bool popup_exists() override;

  void window_show(const std::string& label) override;
  void window_hide(const std::string& label) override;
  void window_unminimize(const std::string& label) override;
  void window_minimize(const std::string& label) override;
  void window_focus(const std::string& label) override;
  void window_set_title(const std::string& label, const std::string& title) override;
  bool window_exists(const std::string& label) override;
  bool window_visible(const std::string& label) override;
  std::optional<std::pair<int32_t, int32_t>> window_position(const std::string& label) override;

  void tray_refresh() override;
  void tray_menu_rebuild() override;
  bool tray_present() override;

  void shortcuts_unregister_all() override;
  bool shortcut_register(const std::string& accelerator, std::function<void(bool pressed)> handler) override;
  bool shortcut_parses(const std::string& accelerator) override;

  void exit(int code) override;
  bool problem_notice(const std::string& title, const std::string& heading, const std::string& details) override;

  void open_path(const std::filesystem::path& path, bool select) override;
  void open_url(const std::string& url) override;
  util::Result<void> autostart_set(bool on, const std::filesystem::path& program) override;

  std::optional<std::filesystem::path> save_dialog(const std::string& title, const std::string& default_name,
                                                   const FileFilter& filter,
                                                   const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> open_dialog(const std::string& title, const FileFilter& filter,
                                                   const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> folder_dialog(const std::string& title,
                                                     const std::filesystem::path& start) override;

  struct Parts;

 private:
  // Main thread.
  void mini_create();
  void popup_window_show();
  void tray_menu_event(const std::string& id);
  // Runs work on the main thread and waits for it (for answers the caller needs).
  template <typename T>
  T on_main_wait(std::function<T()> work);

  std::unique_ptr<WebShell> web_;
  ShellHooks hooks_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace platform::linux_os
