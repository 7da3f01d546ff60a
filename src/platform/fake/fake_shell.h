// A shell that records every call as JSON, for tests and the headless host.
// Work posted to the main thread runs at once on the calling thread, unless
// the test asks to queue it and drain it by hand. Windows are plain flags
// ("main" exists from the start, hidden, as the real shell creates it);
// shortcuts are held in a table that tests press; dialogs answer from a queue.
// What the user does through the desktop's own means (a close button, a drag,
// the tray's menu) is played by the test, and asks the program's hooks as the
// real shell does.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/shell.h"

namespace platform::fake {

class FakeShell final : public Shell {
 public:
  FakeShell();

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

  // Every call in order: {"call": name, ...arguments}.
  nlohmann::json log();
  // Only the emitted events: {"event": name, "payload": ...}.
  std::vector<nlohmann::json> events();
  // Only the calls of one name.
  std::vector<nlohmann::json> calls(const std::string& name);
  void clear();

  void set_queue_main(bool queue);
  // Runs queued main-thread work; returns how many items ran.
  size_t drain_main();

  // Test controls.
  // The next dialog answers with this (nothing: dismissed). An empty queue dismisses.
  void queue_dialog_answer(std::optional<std::filesystem::path> answer);
  // Calls the handler of a registered combination; false when none is registered.
  bool press_shortcut(const std::string& accelerator, bool pressed = true);
  // The accelerators registered now, in registration order.
  std::vector<std::string> shortcuts();
  // The code of the last exit request.
  std::optional<int> exit_code();
  // Destroys a window as a user closing it by the system's means would.
  void window_destroy(const std::string& label);
  // The user presses a window's own close button: "main" follows the
  // program's close rule (kept, or the running session ended and exit 0), any
  // other window goes. True when the window stays.
  bool close_request(const std::string& label);
  // The user drags a window to a top-left corner (logical pixels); the mini
  // window tells the program.
  void window_move(const std::string& label, int32_t x, int32_t y);
  // The user chooses a tray menu item by its id: "show", "start", "break",
  // "resume", "end", "mini" or "quit".
  void tray_choose(const std::string& id);
  // The autostart entry's next changes fail with this text (nothing: they succeed).
  void set_autostart_failure(std::optional<std::string> error);
  void set_popup_exists(bool exists);
  void set_window_position(const std::string& label, int32_t x, int32_t y);
  // Every emitted event also goes to the listener (the headless host streams them).
  void set_emit_listener(std::function<void(const std::string& event, const nlohmann::json& payload)> listener);
  // Whether a window is minimised now.
  bool window_minimized(const std::string& label);
  // Whether a panel shows the tray icon (on unless a test says otherwise).
  void set_tray_present(bool present);
  // The answer of the next problem notices: true continues (the default), false quits.
  void set_notice_answer(bool continue_on);
  // On: emit and run_on_main throw, as a shell whose windows or loop are gone might.
  void set_failing(bool failing);
  // Off: emitted events are not kept in the log (a long-running host would grow it every second).
  void set_record_emits(bool record);

 private:
  struct Window {
    bool visible = false;
    bool minimized = false;
    std::optional<std::pair<int32_t, int32_t>> position;
    std::string title;
  };

  void record(nlohmann::json entry);
  ShellHooks hooks();
  std::optional<std::filesystem::path> next_dialog(nlohmann::json entry);

  std::mutex mutex_;
  nlohmann::json log_ = nlohmann::json::array();
  bool queue_main_ = false;
  std::deque<std::function<void()>> main_queue_;
  std::map<std::string, Window> windows_;
  std::vector<std::pair<std::string, std::function<void(bool)>>> shortcuts_;
  std::deque<std::optional<std::filesystem::path>> dialog_answers_;
  std::optional<int> exit_code_;
  std::function<void(const std::string&, const nlohmann::json&)> emit_listener_;
  bool record_emits_ = true;
  bool failing_ = false;
  bool tray_present_ = true;
  bool notice_answer_ = true;
  ShellHooks hooks_;
  std::optional<std::string> autostart_failure_;
};

// Installs a fresh FakeShell as the shell and returns it.
FakeShell& install_shell();

// Whether the fake takes a text as a combination: modifiers and one key joined
// by "+", as in "Ctrl+Alt+S". Stands in for the real facility's parser.
bool accelerator_parses(const std::string& text);

}  // namespace platform::fake
