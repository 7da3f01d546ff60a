/*
 * Records shell calls instead of performing them: each call is appended as a JSON object to log_,
 * and window state is kept in a map keyed by label. Setters choose what calls return or do:
 * failure, queued dialog answers, the notice answer, an autostart error, tray presence and
 * main-thread queueing. All state is read and written under mutex_. Hooks, the emit listener,
 * shortcut handlers and queued work are copied out under the lock and called after it is released,
 * so they can call back into the shell without deadlocking. close_request, window_move,
 * tray_choose and press_shortcut act out user actions by calling the installed hooks and handlers.
 */
#include "platform/fake/fake_shell.h"

#include <algorithm>
#include <stdexcept>
#include <array>
#include <string_view>


namespace platform::fake {

namespace {

// Only A to Z change, and other bytes, including UTF-8 sequences, are left as they are, so
// matching ignores case for ASCII letters alone.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Bytes as they are: whoever turns the log into text repairs invalid UTF-8.
std::string path_string(const std::filesystem::path& path) { return path.native(); }

// The key of a combination: a letter, a digit, F1 to F24, or one of a few named
// keys; a word such as "banana" is none.
bool fake_key(const std::string& name) {
  // name is never empty here, because accelerator_parses rejects empty parts first. It is already
  // lower-cased, so a single letter must be a to z.
  if (name.size() == 1) return (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9');
  // 'f' followed by one or two digits, the first not zero. "f9" and "f24" pass, "f25" fails the <=
  // 24 check, and "f0" falls through to the named keys and fails there.
  if (name[0] == 'f' && name.size() <= 3 && name[1] >= '1' && name[1] <= '9') {
    const bool digits = name.size() == 2 || (name[2] >= '0' && name[2] <= '9');
    return digits && std::stoi(name.substr(1)) <= 24;
  }
  static constexpr std::array<std::string_view, 17> kNamed = {
      "space", "enter", "return", "tab",  "escape", "esc",  "backspace", "delete", "insert",
      "home",  "end",   "pageup", "pagedown", "up", "down", "left",      "right"};
  return std::find(kNamed.begin(), kNamed.end(), name) != kNamed.end();
}

}  // namespace

// Splits at every '+' and keeps empty pieces, so a doubled or trailing '+' yields an empty part
// and fails. Every part but the last must be a modifier, and the last must be a key that is not a
// modifier. "Ctrl+Shift+F5" passes, while "Ctrl+Alt" fails because it ends in a modifier. A
// repeated modifier, as in "ctrl+ctrl+a", is accepted.
bool accelerator_parses(const std::string& text) {
  static constexpr std::array<std::string_view, 9> kModifiers = {
      "ctrl", "control", "alt", "shift", "super", "meta", "cmd", "commandorcontrol", "cmdorctrl"};
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t plus = text.find('+', from);
    parts.push_back(text.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string part = ascii_lower(parts[i]);
    if (part.empty()) return false;
    const bool modifier = std::find(kModifiers.begin(), kModifiers.end(), part) != kModifiers.end();
    if (i + 1 < parts.size()) {
      if (!modifier) return false;
    } else if (modifier || !fake_key(part)) {
      return false;
    }
  }
  return true;
}

bool FakeShell::shortcut_parses(const std::string& accelerator) { return accelerator_parses(accelerator); }

// Starts with only the "main" window, in Window's default state.
FakeShell::FakeShell() { windows_["main"] = Window{}; }

void FakeShell::hooks_set(ShellHooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

void FakeShell::record(nlohmann::json entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

void FakeShell::emit(const std::string& event, const nlohmann::json& payload) {
  std::function<void(const std::string&, const nlohmann::json&)> listener;
  {
    std::lock_guard lock(mutex_);
    // When failing, emit throws before anything is logged or delivered.
    if (failing_) throw std::runtime_error("no window");
    // events() is built from these entries, so it only sees emits made while recording was on.
    if (record_emits_) log_.push_back({{"call", "emit"}, {"event", event}, {"payload", payload}});
    listener = emit_listener_;
  }
  // Called outside the lock, so the listener may call back into the shell.
  if (listener) listener(event, payload);
}

void FakeShell::set_emit_listener(
    std::function<void(const std::string& event, const nlohmann::json& payload)> listener) {
  std::lock_guard lock(mutex_);
  emit_listener_ = std::move(listener);
}

void FakeShell::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

void FakeShell::set_record_emits(bool record) {
  std::lock_guard lock(mutex_);
  record_emits_ = record;
}

// With queueing off, the work runs at once on the calling thread and outside the lock. With
// queueing on, it waits in main_queue_ until drain_main.
void FakeShell::run_on_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (failing_) throw std::runtime_error("no main loop");
    if (queue_main_) {
      main_queue_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void FakeShell::show_popup() {
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "show_popup"}});
  // A new pop-up window is created hidden; its page shows it when it has something to show.
  if (windows_.count("popup") != 0) windows_["popup"].visible = true;
  else windows_["popup"] = Window{};
}

bool FakeShell::popup_exists() { return window_exists("popup"); }

// Not logged; it only sets up state. A pop-up that already exists is left unchanged when asked to
// exist.
void FakeShell::set_popup_exists(bool exists) {
  std::lock_guard lock(mutex_);
  if (!exists) windows_.erase("popup");
  else if (windows_.count("popup") == 0) windows_["popup"] = Window{};
}

void FakeShell::window_show(const std::string& label) {
  std::function<std::optional<std::pair<int32_t, int32_t>>()> mini_place;
  {
    std::lock_guard lock(mutex_);
    // Only the first show of "mini", before it exists, asks the hook for a place.
    if (label == "mini" && windows_.count("mini") == 0) mini_place = hooks_.mini_place;
  }
  // The mini window is made where the program says, asked outside the lock as the real shell asks.
  const auto place = mini_place ? mini_place() : std::nullopt;
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "window_show"}, {"label", label}});
  // Any label, known or not, gets a window on its first show. A nullopt place leaves the window's
  // position as it was.
  Window& window = windows_[label];
  window.visible = true;
  if (place) window.position = place;
}

void FakeShell::window_hide(const std::string& label) {
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "window_hide"}, {"label", label}});
  // An unknown label is logged but gets no window; window_unminimize, window_minimize and
  // window_set_title below behave the same way.
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.visible = false;
}

void FakeShell::window_unminimize(const std::string& label) {
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "window_unminimize"}, {"label", label}});
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.minimized = false;
}

void FakeShell::window_minimize(const std::string& label) {
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "window_minimize"}, {"label", label}});
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.minimized = true;
}

bool FakeShell::window_minimized(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.minimized;
}

// Only logged; focus is not tracked.
void FakeShell::window_focus(const std::string& label) { record({{"call", "window_focus"}, {"label", label}}); }

void FakeShell::window_set_title(const std::string& label, const std::string& title) {
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "window_set_title"}, {"label", label}, {"title", title}});
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.title = title;
}

bool FakeShell::window_exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.count(label) != 0;
}

bool FakeShell::window_visible(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

// Gives nullopt both for an unknown label and for a window with no position set.
std::optional<std::pair<int32_t, int32_t>> FakeShell::window_position(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.position;
}

void FakeShell::tray_refresh() { record({{"call", "tray_refresh"}}); }

void FakeShell::tray_menu_rebuild() { record({{"call", "tray_menu_rebuild"}}); }

bool FakeShell::tray_present() {
  std::lock_guard lock(mutex_);
  return tray_present_;
}

void FakeShell::set_tray_present(bool present) {
  std::lock_guard lock(mutex_);
  tray_present_ = present;
}

void FakeShell::shortcuts_unregister_all() {
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "shortcuts_unregister_all"}});
  shortcuts_.clear();
}

// Fails, and is logged with ok false, if an accelerator equal up to ASCII case is already
// registered or if it does not parse. The spelling is stored as given, so shortcuts() returns it
// unchanged.
bool FakeShell::shortcut_register(const std::string& accelerator, std::function<void(bool pressed)> handler) {
  std::lock_guard lock(mutex_);
  const std::string key = ascii_lower(accelerator);
  const bool held = std::any_of(shortcuts_.begin(), shortcuts_.end(),
                                [&](const auto& entry) { return ascii_lower(entry.first) == key; });
  const bool ok = !held && accelerator_parses(accelerator);
  log_.push_back({{"call", "shortcut_register"}, {"accelerator", accelerator}, {"ok", ok}});
  if (ok) shortcuts_.emplace_back(accelerator, std::move(handler));
  return ok;
}

// Only records the code and nothing stops, so code after an exit call still runs.
void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "exit"}, {"code", code}});
  exit_code_ = code;
}

bool FakeShell::problem_notice(const std::string& title, const std::string& heading, const std::string& details) {
  std::lock_guard lock(mutex_);
  // The answer set by set_notice_answer is logged together with the call.
  log_.push_back({{"call", "problem_notice"}, {"title", title}, {"heading", heading}, {"details", details},
                  {"continue", notice_answer_}});
  return notice_answer_;
}

void FakeShell::set_notice_answer(bool continue_on) {
  std::lock_guard lock(mutex_);
  notice_answer_ = continue_on;
}

void FakeShell::open_path(const std::filesystem::path& path, bool select) {
  record({{"call", "open_path"}, {"path", path_string(path)}, {"select", select}});
}

void FakeShell::open_url(const std::string& url) { record({{"call", "open_url"}, {"url", url}}); }

util::Result<void> FakeShell::autostart_set(bool on, const std::filesystem::path& program) {
  std::lock_guard lock(mutex_);
  log_.push_back({{"call", "autostart_set"}, {"on", on}, {"program", path_string(program)}});
  // The call is logged before the error check, so a failing call is logged too.
  if (autostart_failure_) return util::Error{*autostart_failure_};
  return {};
}

void FakeShell::set_autostart_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  autostart_failure_ = std::move(error);
}

ShellHooks FakeShell::hooks() {
  std::lock_guard lock(mutex_);
  return hooks_;
}

bool FakeShell::close_request(const std::string& label) {
  // A window other than "main" is removed without a log entry, and false is returned.
  if (label != "main") {
    window_destroy(label);
    return false;
  }
  const ShellHooks hooks = this->hooks();
  // The hooks are a copy taken under the lock, so they run unlocked. A main_close hook that
  // returns true makes the request return true without exiting.
  if (hooks.main_close && hooks.main_close()) return true;
  // Quit as asked, as the real shell does.
  if (hooks.tracker) hooks.tracker("end");
  exit(0);
  return false;
}

// Ignored for unknown labels, and only "mini" reports its move to the mini_moved hook.
void FakeShell::window_move(const std::string& label, int32_t x, int32_t y) {
  if (!window_exists(label)) return;
  set_window_position(label, x, y);
  const ShellHooks hooks = this->hooks();
  if (label == "mini" && hooks.mini_moved) hooks.mini_moved(x, y);
}

void FakeShell::tray_choose(const std::string& id) {
  const ShellHooks hooks = this->hooks();
  // Logs window_unminimize, window_show and window_focus for "main", in that order. Ids not listed
  // here do nothing.
  if (id == "show") {
    window_unminimize("main");
    window_show("main");
    window_focus("main");
  } else if (id == "start" || id == "break" || id == "resume" || id == "end") {
    if (hooks.tracker) hooks.tracker(id);
  } else if (id == "mini") {
    if (hooks.mini_toggle) hooks.mini_toggle();
  } else if (id == "quit") {
    // As in close_request, the tracker gets "end" before exit(0).
    if (hooks.tracker) hooks.tracker("end");
    exit(0);
  }
}

std::optional<std::filesystem::path> FakeShell::next_dialog(nlohmann::json entry) {
  std::lock_guard lock(mutex_);
  std::optional<std::filesystem::path> answer;
  // Answers are used in the order they were queued, and an empty queue answers nullopt. The answer
  // is logged with the call, as null when there is none.
  if (!dialog_answers_.empty()) {
    answer = dialog_answers_.front();
    dialog_answers_.pop_front();
  }
  entry["answer"] = answer ? nlohmann::json(path_string(*answer)) : nlohmann::json(nullptr);
  log_.push_back(std::move(entry));
  return answer;
}

std::optional<std::filesystem::path> FakeShell::save_dialog(const std::string& title, const std::string& default_name,
                                                            const FileFilter& filter,
                                                            const std::filesystem::path& start) {
  return next_dialog({{"call", "save_dialog"},
                      {"title", title},
                      {"default_name", default_name},
                      {"filter", {{"name", filter.name}, {"extension", filter.extension}}},
                      {"start", path_string(start)}});
}

std::optional<std::filesystem::path> FakeShell::open_dialog(const std::string& title, const FileFilter& filter,
                                                            const std::filesystem::path& start) {
  return next_dialog({{"call", "open_dialog"},
                      {"title", title},
                      {"filter", {{"name", filter.name}, {"extension", filter.extension}}},
                      {"start", path_string(start)}});
}

std::optional<std::filesystem::path> FakeShell::folder_dialog(const std::string& title,
                                                              const std::filesystem::path& start) {
  return next_dialog({{"call", "folder_dialog"}, {"title", title}, {"start", path_string(start)}});
}

nlohmann::json FakeShell::log() {
  std::lock_guard lock(mutex_);
  // Returns a copy, so later calls do not change what the caller holds.
  return log_;
}

std::vector<nlohmann::json> FakeShell::events() {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> out;
  for (const auto& e : log_) {
    if (e["call"] == "emit") out.push_back({{"event", e["event"]}, {"payload", e["payload"]}});
  }
  return out;
}

std::vector<nlohmann::json> FakeShell::calls(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> out;
  for (const auto& e : log_) {
    if (e["call"] == name) out.push_back(e);
  }
  return out;
}

void FakeShell::clear() {
  std::lock_guard lock(mutex_);
  // Empties only the log; windows, shortcuts, queues and settings stay as they are.
  log_ = nlohmann::json::array();
}

void FakeShell::set_queue_main(bool queue) {
  std::lock_guard lock(mutex_);
  queue_main_ = queue;
}

// Pops one item at a time and runs it unlocked, so work that queues more work is run in the same
// drain. Returns how many items ran.
size_t FakeShell::drain_main() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return ran;
      work = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    work();
    ++ran;
  }
}

void FakeShell::queue_dialog_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

bool FakeShell::press_shortcut(const std::string& accelerator, bool pressed) {
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(mutex_);
    const std::string key = ascii_lower(accelerator);
    for (const auto& entry : shortcuts_) {
      // The last matching entry wins, although shortcut_register lets only one per accelerator, up
      // to case, in.
      if (ascii_lower(entry.first) == key) handler = entry.second;
    }
  }
  // Gives false when no registration matches, and the handler runs outside the lock.
  if (!handler) return false;
  handler(pressed);
  return true;
}

std::vector<std::string> FakeShell::shortcuts() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& entry : shortcuts_) out.push_back(entry.first);
  return out;
}

std::optional<int> FakeShell::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeShell::window_destroy(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Not logged.
  windows_.erase(label);
}

void FakeShell::set_window_position(const std::string& label, int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.position = std::make_pair(x, y);
}

FakeShell& install_shell() {
  auto fake = std::make_unique<FakeShell>();
  // The reference is taken before ownership moves, since fake is empty after the move.
  FakeShell& ref = *fake;
  platform::install_shell(std::move(fake));
  return ref;
}

}  // namespace platform::fake
