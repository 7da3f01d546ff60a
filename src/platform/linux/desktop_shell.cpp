#include "platform/linux/desktop_shell.h"

#include "platform/linux/global_keys.h"
#include "platform/linux/tray.h"
#include "util/settings.h"
#include "util/text.h"

namespace platform::linux_os {

struct Desktop::Parts {
  std::unique_ptr<Tray> tray;
  std::unique_ptr<GlobalKeys> keys;
};

Desktop::Desktop(std::unique_ptr<WebShell> shell, DesktopHooks hooks)
    : shell_(std::move(shell)), hooks_(std::move(hooks)), parts_(std::make_unique<Parts>()) {
  shell_->set_popup_handler([this]() { popup_window_show(); });
}

Desktop::~Desktop() = default;

bool Desktop::create_main_window() {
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
  spec.background = 0xF5F6FE;
  if (!shell_->create(spec)) return false;
  shell_->on_close_request("main", [this]() {
    if (util::settings_get().close_to_tray) {
      shell_->hide("main");
      return true;
    }
    if (hooks_.tracker) hooks_.tracker("end");
    exit(0);
    return false;
  });
  return true;
}

void Desktop::create_tray() {
  parts_->tray = std::make_unique<Tray>("main", [this](const std::string& id) { tray_menu_event(id); });
  tray_menu_rebuild();
  tray_refresh();
}

void Desktop::main_window_show() {
  shell_->run_on_main([this]() {
    shell_->unminimize("main");
    shell_->show("main");
    shell_->focus("main");
  });
}

void Desktop::mini_window_set(bool on) {
  util::settings_update([on](util::Settings& s) { s.mini_visible = on; });
  shell_->run_on_main([this, on]() { mini_window_apply(on); });
}

void Desktop::mini_window_apply(bool on) {
  if (shell_->exists("mini")) {
    if (on) {
      shell_->show("mini");
    } else {
      shell_->hide("mini");
    }
    return;
  }
  if (!on) return;
  const util::Settings settings = util::settings_get();
  WindowSpec spec;
  spec.label = "mini";
  spec.page = "mini.html";
  spec.title = "Hourloom · Mini";
  spec.width = 318;
  spec.height = 64;
  spec.resizable = false;
  spec.decorated = false;
  spec.keep_above = true;
  spec.skip_taskbar = true;
  spec.focus_on_show = false;
  spec.visible = false;  // shown once placed, so it never flashes elsewhere
  if (settings.mini_x && settings.mini_y) spec.position = Point{*settings.mini_x, *settings.mini_y};
  if (!shell_->create(spec)) return;
  if (!settings.mini_x) {
    if (auto primary = shell_->primary_monitor()) {
      shell_->move_physical("mini", mini_default_position(primary->first, primary->second));
    }
  }
  shell_->on_moved("mini", [](Point physical, double scale) {
    const Point logical = logical_position(physical, scale);
    util::settings_update([logical](util::Settings& s) {
      s.mini_x = logical.x;
      s.mini_y = logical.y;
    });
  });
  shell_->show("mini");
}

void Desktop::popup_window_show() {
  if (shell_->exists("popup")) {
    shell_->emit("popup", nlohmann::json::object());
    shell_->show("popup");
    return;
  }
  WindowSpec spec;
  spec.label = "popup";
  spec.page = "popup.html";
  spec.title = "Hourloom";
  spec.width = 380;
  spec.height = 196;
  spec.resizable = false;
  spec.decorated = false;
  spec.keep_above = true;
  spec.skip_taskbar = true;
  spec.focus_on_show = false;
  spec.visible = false;
  if (!shell_->create(spec)) return;
  if (auto primary = shell_->primary_monitor()) {
    shell_->move_physical("popup", popup_position(primary->first, primary->second));
  }
}

void Desktop::tray_menu_rebuild() {
  const bool bangla = hooks_.ui_lang && hooks_.ui_lang() == "bn";
  shell_->run_on_main([this, items = tray_menu_items(bangla)]() {
    if (parts_->tray) parts_->tray->set_menu(items);
  });
}

void Desktop::tray_refresh() {
  std::pair<std::string, int64_t> status{"idle", 0};
  if (hooks_.status) status = hooks_.status();
  const bool bangla = hooks_.ui_lang && hooks_.ui_lang() == "bn";
  shell_->run_on_main([this, image = tray_image_for(status.first),
                       tip = tray_tooltip(status.first, status.second, bangla)]() {
    if (!parts_->tray) return;
    parts_->tray->set_image(image);
    parts_->tray->set_tooltip(tip);
  });
}

void Desktop::tray_menu_event(const std::string& id) {
  if (id == "show") {
    main_window_show();
  } else if (id == "start" || id == "break" || id == "resume" || id == "end") {
    if (hooks_.tracker) hooks_.tracker(id);
  } else if (id == "mini") {
    mini_window_set(!util::settings_get().mini_visible);
  } else if (id == "quit") {
    if (hooks_.tracker) hooks_.tracker("end");
    exit(0);
  }
}

void Desktop::hotkeys_register() {
  const util::Settings settings = util::settings_get();
  shell_->run_on_main([this, settings]() {
    if (!parts_->keys) parts_->keys = std::make_unique<GlobalKeys>();
    parts_->keys->clear();
    if (!settings.hotkeys) return;
    const std::pair<std::string, const char*> pairs[] = {
        {settings.hk_toggle, "toggle"}, {settings.hk_end, "end"}, {settings.hk_mini, "mini"}};
    for (const auto& [text, action] : pairs) {
      if (util::trim(text).empty()) continue;
      const auto accelerator = accelerator_parse(text);
      if (!accelerator) continue;
      parts_->keys->add(*accelerator, [this, action = std::string(action)](bool pressed) {
        shortcut_event(action, pressed);
      });
    }
  });
}

void Desktop::shortcut_event(const std::string& action, bool pressed) {
  if (!pressed) return;
  if (action == "end" || action == "toggle") {
    if (hooks_.tracker) hooks_.tracker(action);
  } else {
    mini_window_set(!util::settings_get().mini_visible);
  }
}

void Desktop::exit(int code) { shell_->quit(code); }

}  // namespace platform::linux_os
