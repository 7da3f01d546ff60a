// What the program needs of the desktop shell (windows with web pages, events
// to the pages, the tray, global shortcuts, the main loop, and the desktop's
// file, URL and autostart services). The GTK implementation lives in linux/, a
// fake that records every call in fake/.
//
// Windows are named by label: "main", "mini" and "popup". Window operations
// on a window that does not exist do nothing; none of them reports failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/result.h"  // header-only: the platform layer links nothing of util

namespace platform {

// One file-type filter of a file dialog; its extension (without the dot) is also
// the default extension of a save dialog.
struct FileFilter {
  std::string name;       // "Word document"
  std::string extension;  // "docx"
};

// What a shell asks the program when the user acts through the desktop's own
// means (a window's close button, a drag of the mini window, the tray's menu)
// or when it makes a window: the program decides and keeps its settings, the
// shell does the desktop's part. The tray's texts may be asked from any
// thread, the rest on the shell's main thread; an empty one is not asked.
struct ShellHooks {
  // A tracker operation by name: "start" (source "timer"), "break", "resume" or "end".
  std::function<void(const std::string& action)> tracker;
  // The tracker state text and today's work in seconds, for the tray.
  std::function<std::pair<std::string, int64_t>()> status;
  // The interface language ("bn" or anything else).
  std::function<std::string()> ui_lang;
  // The theme (the settings' name) a new window's background starts in until its page draws.
  std::function<std::string()> theme;
  // The main window's close button: true when the program kept the window
  // (hidden to the tray, or minimised); false and the shell quits as asked.
  std::function<bool()> main_close;
  // Where the mini window is made: its remembered top-left corner in logical
  // pixels, or nothing for the shell's default place.
  std::function<std::optional<std::pair<int32_t, int32_t>>()> mini_place;
  // The mini window was moved: its top-left corner in logical pixels.
  std::function<void(int32_t x, int32_t y)> mini_moved;
  // The tray's mini timer item: shows or hides the mini window.
  std::function<void()> mini_toggle;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The program's answers to the shell's questions, before its windows are made.
  virtual void hooks_set(ShellHooks hooks) = 0;

  // Sends a named event with its payload to the page of every window.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  // Runs work on the main (UI) thread, after work posted before it.
  virtual void run_on_main(std::function<void()> work) = 0;

  // Brings up the pop-up notice window without taking the focus (main thread):
  // shows it when it exists; else creates it hidden, and its page takes the
  // alert queue once loaded and shows itself when there is something to show.
  virtual void show_popup() = 0;

  // Whether the pop-up window exists, shown or hidden (main thread). A page
  // that already exists is told to take new alerts ("popup" event) first.
  virtual bool popup_exists() = 0;

  // --- Windows. Callable from any thread: the shell carries them out on the
  // main thread, in the order asked.

  // Shows the window. "mini" is created on its first show (placed where the
  // mini_place hook says, else at the top right of the primary monitor).
  virtual void window_show(const std::string& label) = 0;
  virtual void window_hide(const std::string& label) = 0;
  virtual void window_unminimize(const std::string& label) = 0;
  virtual void window_minimize(const std::string& label) = 0;
  virtual void window_focus(const std::string& label) = 0;
  virtual void window_set_title(const std::string& label, const std::string& title) = 0;
  virtual bool window_exists(const std::string& label) = 0;
  virtual bool window_visible(const std::string& label) = 0;
  // The window's top-left corner in logical pixels, when it exists and the
  // platform can tell (the mini window's remembered position comes from it).
  virtual std::optional<std::pair<int32_t, int32_t>> window_position(const std::string& label) = 0;

  // --- Tray. The image and tooltip follow the tracker state and the interface
  // language at the moment of the call; the menu is rebuilt whole (never
  // edited) in the interface language.
  virtual void tray_refresh() = 0;
  virtual void tray_menu_rebuild() = 0;
  // Whether a panel can show the tray icon now (a StatusNotifier host, or an
  // XEmbed system tray). Without one, a main window hidden to the tray could
  // only come back by starting the program again.
  virtual bool tray_present() = 0;

  // --- Global shortcuts. The handler runs on the main thread for every press
  // (true) and release (false) of the combination. Callable from any thread:
  // the shell registers on its main thread (at once when called there) and
  // answers the outcome.
  virtual void shortcuts_unregister_all() = 0;
  // False when the text is no combination the facility can parse, or when the
  // combination cannot be had (held by another program or by this one).
  virtual bool shortcut_register(const std::string& accelerator, std::function<void(bool pressed)> handler) = 0;
  // Whether the text is a combination the facility can parse (whether it can
  // be had is only known when registering). Pure text work, any thread.
  virtual bool shortcut_parses(const std::string& accelerator) = 0;

  // --- The process. Asks the main loop to end; the process exits with the code.
  virtual void exit(int code) = 0;

  // A problem the user must hear of before going on (main thread): a native
  // message with the title, a heading and the details, and the buttons Quit
  // and Continue. Blocks until answered; true to continue.
  virtual bool problem_notice(const std::string& title, const std::string& heading, const std::string& details) = 0;

  // --- Desktop services. Never through a command interpreter; failures to
  // start a helper program are ignored.
  // Opens a file or folder with the desktop's default handler; with select, shows
  // the item selected in its folder in the file manager.
  virtual void open_path(const std::filesystem::path& path, bool select) = 0;
  // Opens an address in the default browser.
  virtual void open_url(const std::string& url) = 0;
  // Starts (on) or stops (off) starting the program at log-on with --autostart.
  // On failure the system's reason, naming the file; the entry is then as it was.
  [[nodiscard]] virtual util::Result<void> autostart_set(bool on, const std::filesystem::path& program) = 0;

  // --- Native file dialogs, without an owner window; each blocks until the
  // user answers. Nothing when the dialog was dismissed. The save and open
  // dialogs start in the folder given (the system's choice when it is empty or
  // no folder).
  virtual std::optional<std::filesystem::path> save_dialog(const std::string& title,
                                                           const std::string& default_name,
                                                           const FileFilter& filter,
                                                           const std::filesystem::path& start) = 0;
  virtual std::optional<std::filesystem::path> open_dialog(const std::string& title, const FileFilter& filter,
                                                           const std::filesystem::path& start) = 0;
  virtual std::optional<std::filesystem::path> folder_dialog(const std::string& title,
                                                             const std::filesystem::path& start) = 0;
};

// The shell chosen once at start-up. Using it before one is installed ends the process.
Shell& shell();
void install_shell(std::unique_ptr<Shell> shell);

}  // namespace platform
