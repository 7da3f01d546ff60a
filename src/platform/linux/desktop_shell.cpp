#include "platform/linux/desktop_shell.h"

#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "platform/linux/accelerator.h"
#include "platform/linux/desktop.h"
#include "platform/linux/global_keys.h"
#include "platform/linux/tray.h"

namespace platform::linux_os {

namespace {

// The mini and pop-up windows: fixed size, no frame, above the others, out of
// the taskbar, never taking the focus when they appear; created hidden.
WindowSpec floating_window(const char* label, const char* page, const char* title, int width, int height) {
  WindowSpec spec;
  spec.label = label;
  spec.page = page;
  spec.title = title;
  spec.width = width;
  spec.height = height;
  spec.resizable = false;
  spec.decorated = false;
  spec.keep_above = true;
  spec.skip_taskbar = true;
  spec.focus_on_show = false;
  spec.visible = false;
  spec.see_through = true;  // the strip and the notice card have rounded corners
  return spec;
}

// The theme a new window starts in, as the program says.
std::string theme_of(const ShellHooks& hooks) { return hooks.theme ? hooks.theme() : std::string(); }

}  // namespace

struct DesktopShell::Parts {
  std::thread::id main_thread;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<GlobalKeys> keys;
  GtkWidget* notice = nullptr;  // the problem notice while it is open
};

DesktopShell::DesktopShell(std::unique_ptr<WebShell> web) : web_(std::move(web)), parts_(std::make_unique<Parts>()) {
  parts_->main_thread = std::this_thread::get_id();
}

void DesktopShell::hooks_set(ShellHooks hooks) { hooks_ = std::move(hooks); }

DesktopShell::~DesktopShell() = default;

template <typename T>
T DesktopShell::on_main_wait(std::function<T()> work) {
  if (std::this_thread::get_id() == parts_->main_thread) return work();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
  std::future<T> result = task->get_future();
  web_->run_on_main([task]() { (*task)(); });
  return result.get();
}

bool DesktopShell::create_main_window() {
  WindowSpec spec;
  spec.label = "main";
  spec.page = "index.html";
  spec.title = "Hourloom";
  spec.width = 1180;
  spec.height = 760;
  spec.min_width = 920;
  spec.min_height = 620;
  spec.decorated = false;
  spec.visible = false;
  spec.center = true;
  // Until the page draws: a dark theme's own background, else the light one it always had.
  spec.background = web_->start_colour(theme_of(hooks_)).value_or(0xF5F6FE);
  if (!web_->create(spec)) return false;
  // The close rule is the program's: it keeps the window (to the tray), or the
  // shell quits after ending the running session.
  web_->on_close_request("main", [this]() {
    if (hooks_.main_close && hooks_.main_close()) return true;
    quit_as_asked();
    return false;
  });
  return true;
}

void DesktopShell::create_tray() {
  parts_->tray = std::make_unique<Tray>("main", [this](const std::string& id) { tray_menu_event(id); });
}

void DesktopShell::emit(const std::string& event, const nlohmann::json& payload) { web_->emit(event, payload); }

void DesktopShell::run_on_main(std::function<void()> work) { web_->run_on_main(std::move(work)); }

void DesktopShell::show_popup() {
  run_on_main([this]() { popup_window_show(); });
}

bool DesktopShell::popup_exists() {
  return on_main_wait<bool>([this]() { return web_->exists("popup"); });
}

void DesktopShell::window_show(const std::string& label) {
  run_on_main([this, label]() {
    if (label == "mini" && !web_->exists("mini")) {
      mini_create();
      return;
    }
    web_->show(label);
  });
}

void DesktopShell::window_hide(const std::string& label) {
  run_on_main([this, label]() { web_->hide(label); });
}

void DesktopShell::window_unminimize(const std::string& label) {
  run_on_main([this, label]() { web_->unminimize(label); });
}

void DesktopShell::window_minimize(const std::string& label) {
  run_on_main([this, label]() { web_->minimize(label); });
}

void DesktopShell::window_focus(const std::string& label) {
  run_on_main([this, label]() { web_->focus(label); });
}

void DesktopShell::window_set_title(const std::string& label, const std::string& title) {
  run_on_main([this, label, title]() { web_->set_title(label, title); });
}

bool DesktopShell::window_exists(const std::string& label) {
  return on_main_wait<bool>([this, label]() { return web_->exists(label); });
}

bool DesktopShell::window_visible(const std::string& label) {
  return on_main_wait<bool>([this, label]() { return web_->visible(label); });
}

std::optional<std::pair<int32_t, int32_t>> DesktopShell::window_position(const std::string& label) {
  return on_main_wait<std::optional<std::pair<int32_t, int32_t>>>(
      [this, label]() -> std::optional<std::pair<int32_t, int32_t>> {
        const auto physical = web_->outer_position_physical(label);
        const auto s = web_->scale(label);
        if (!physical || !s) return std::nullopt;
        const Point logical = logical_position(*physical, *s);
        return std::make_pair(logical.x, logical.y);
      });
}

void DesktopShell::mini_create() {
  const auto place = hooks_.mini_place ? hooks_.mini_place() : std::nullopt;
  // Shown once placed, so that it never flashes elsewhere.
  WindowSpec spec = floating_window("mini", "mini.html", "Hourloom · Mini", 318, 64);
  spec.background = web_->start_colour(theme_of(hooks_));
  if (place) spec.position = Point{place->first, place->second};
  if (!web_->create(spec)) return;
  if (!place) {
    if (auto primary = web_->primary_monitor()) {
      web_->move_physical("mini", mini_default_position(primary->first, primary->second));
    }
  }
  // Every move is told (a drag once per move event).
  web_->on_moved("mini", [this](Point physical, double scale) {
    const Point logical = logical_position(physical, scale);
    if (hooks_.mini_moved) hooks_.mini_moved(logical.x, logical.y);
  });
  web_->show("mini");
}

void DesktopShell::popup_window_show() {
  if (web_->exists("popup")) {
    web_->show("popup");
    return;
  }
  // Its page shows it when it has something to say.
  WindowSpec spec = floating_window("popup", "popup.html", "Hourloom", 380, 196);
  spec.background = web_->start_colour(theme_of(hooks_));
  if (!web_->create(spec)) return;
  if (auto primary = web_->primary_monitor()) {
    web_->move_physical("popup", popup_position(primary->first, primary->second));
  }
}

void DesktopShell::tray_refresh() {
  std::pair<std::string, int64_t> status{"idle", 0};
  if (hooks_.status) status = hooks_.status();
  const bool bangla = hooks_.ui_lang && hooks_.ui_lang() == "bn";
  run_on_main([this, image = tray_image_for(status.first),
               tip = tray_tooltip(status.first, status.first == "work" ? status.second : 0, bangla)]() {
    if (!parts_->tray) return;
    parts_->tray->set_image(image);
    parts_->tray->set_tooltip(tip);
  });
}

void DesktopShell::tray_menu_rebuild() {
  const bool bangla = hooks_.ui_lang && hooks_.ui_lang() == "bn";
  run_on_main([this, items = tray_menu_items(bangla)]() {
    if (parts_->tray) parts_->tray->set_menu(items);
  });
}

bool DesktopShell::tray_present() {
  return on_main_wait<bool>([]() { return tray_host_present(); });
}

void DesktopShell::tray_menu_event(const std::string& id) {
  if (id == "show") {
    window_unminimize("main");
    window_show("main");
    window_focus("main");
  } else if (id == "start" || id == "break" || id == "resume" || id == "end") {
    if (hooks_.tracker) hooks_.tracker(id);
  } else if (id == "mini") {
    if (hooks_.mini_toggle) hooks_.mini_toggle();
  } else if (id == "quit") {
    quit_as_asked();
  }
}

void DesktopShell::shortcuts_unregister_all() {
  on_main_wait<bool>([this]() {
    if (parts_->keys) parts_->keys->clear();
    return true;
  });
}

bool DesktopShell::shortcut_register(const std::string& text, std::function<void(bool)> handler) {
  const auto accelerator = accelerator_parse(text);
  if (!accelerator) return false;
  return on_main_wait<bool>([this, acc = *accelerator, handler = std::move(handler)]() mutable {
    if (!parts_->keys) parts_->keys = std::make_unique<GlobalKeys>();
    return parts_->keys->add(acc, std::move(handler));
  });
}

bool DesktopShell::shortcut_parses(const std::string& text) { return accelerator_parse(text).has_value(); }

void DesktopShell::exit(int code) {
  // A quit asked for while the problem notice is open (a signal) answers it.
  run_on_main([this]() {
    if (parts_->notice != nullptr) gtk_dialog_response(GTK_DIALOG(parts_->notice), GTK_RESPONSE_REJECT);
  });
  web_->quit(code);
}

bool DesktopShell::problem_notice(const std::string& title, const std::string& heading, const std::string& details) {
  // The buttons in the language of the notice's text, as the tray's items.
  const bool bangla = hooks_.ui_lang && hooks_.ui_lang() == "bn";
  return on_main_wait<bool>([this, title, heading, details, bangla]() {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               heading.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), bangla ? "বন্ধ করুন" : "_Quit", GTK_RESPONSE_REJECT,
                           bangla ? "চালিয়ে যান" : "_Continue", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    parts_->notice = dialog;
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    parts_->notice = nullptr;
    gtk_widget_destroy(dialog);
    // Closing the notice by the window's own means goes on, as the fallbacks were meant to.
    return response != GTK_RESPONSE_REJECT;
  });
}

void DesktopShell::quit_as_asked() {
  if (hooks_.tracker) hooks_.tracker("end");
  exit(0);
}

void DesktopShell::open_path(const std::filesystem::path& path, bool select) { desktop_open_path(path, select); }

void DesktopShell::open_url(const std::string& url) { desktop_open_url(url); }

util::Result<void> DesktopShell::autostart_set(bool on, const std::filesystem::path& program) {
  return autostart_write(on, program);
}

namespace {

// A modal file chooser without an owner window; nothing when dismissed.
std::optional<std::filesystem::path> run_chooser(GtkFileChooserAction action, const std::string& title,
                                                 const std::function<void(GtkFileChooser*)>& prepare) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) accept = "_Select";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  prepare(chooser);
  std::optional<std::filesystem::path> result;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(chooser)) {
      result = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return result;
}

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, filter.name.c_str());
  gtk_file_filter_add_pattern(f, ("*." + filter.extension).c_str());
  gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
}

}  // namespace

namespace {

// Asks whether to replace a file the chosen name only reached once the default
// extension was added (the chooser confirmed the name as typed).
bool replace_confirmed(const std::filesystem::path& path) {
  GtkWidget* ask = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "A file named \u201c%s\u201d already exists. Do you want to replace it?",
                                          path.filename().c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
  const bool yes = gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(ask);
  return yes;
}

}  // namespace

std::optional<std::filesystem::path> DesktopShell::save_dialog(const std::string& title,
                                                               const std::string& default_name,
                                                               const FileFilter& filter,
                                                               const std::filesystem::path& start) {
  using Answer = std::optional<std::filesystem::path>;
  return on_main_wait<Answer>([title, default_name, filter, start]() -> Answer {
    std::error_code ec;
    std::filesystem::path folder = start;
    if (!std::filesystem::is_directory(folder, ec)) folder.clear();  // the chooser's own start then
    std::string name = default_name;
    while (true) {
      GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                                 "_Save", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      gtk_file_chooser_set_current_name(chooser, name.c_str());
      add_filter(chooser, filter);
      Answer path;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
        if (char* chosen = gtk_file_chooser_get_filename(chooser)) {
          path = std::filesystem::path(chosen);
          g_free(chosen);
        }
      }
      g_object_unref(native);
      // The filter's extension is the default one: a name typed without any gets it.
      if (!path || filter.extension.empty() || path->has_extension()) return path;
      *path += "." + filter.extension;
      if (!std::filesystem::exists(*path, ec) || replace_confirmed(*path)) return path;
      // Not replaced: back to the chooser where the user was, with the name as typed.
      folder = path->parent_path();
      name = path->stem().string();
    }
  });
}

std::optional<std::filesystem::path> DesktopShell::open_dialog(const std::string& title, const FileFilter& filter,
                                                               const std::filesystem::path& start) {
  using Answer = std::optional<std::filesystem::path>;
  return on_main_wait<Answer>([title, filter, start]() -> Answer {
    return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, [&](GtkFileChooser* c) {
      // Without a folder the chooser would open in the process's working folder.
      std::error_code ec;
      if (!start.empty() && std::filesystem::is_directory(start, ec)) {
        gtk_file_chooser_set_current_folder(c, start.c_str());
      }
      add_filter(c, filter);
    });
  });
}

// The desktop's own folder chooser (a portal where there is one), so it looks
// like every other program's; it starts in the given folder when that exists.
std::optional<std::filesystem::path> DesktopShell::folder_dialog(const std::string& title,
                                                                 const std::filesystem::path& start) {
  using Answer = std::optional<std::filesystem::path>;
  return on_main_wait<Answer>([title, start]() -> Answer {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    std::error_code ec;
    if (!start.empty() && std::filesystem::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    }
    Answer result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(chooser)) {
        result = std::filesystem::path(name);
        g_free(name);
      }
    }
    g_object_unref(native);
    return result;
  });
}

}  // namespace platform::linux_os
