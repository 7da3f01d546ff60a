// The desktop shell over GTK 3 and WebKitGTK: windows that host the embedded
// pages, the page bridge (commands in, events out), the main-loop queue and
// the exit request. GTK stays behind this header; callers see plain types.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/assets.h"
#include "platform/linux/placement.h"
#include "platform/responder.h"
#include "platform/system.h"

namespace platform::linux_os {

// A page file by request path ("/index.html"): its bytes and MIME type.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// A command call from the page of window `label`; the responder answers it
// once, from any thread.
using InvokeHook = std::function<void(const std::string& label, const std::string& command,
                                      nlohmann::json args, Responder responder)>;

struct WindowSpec {
  std::string label;
  std::string page;  // e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool keep_above = false;
  bool skip_taskbar = false;
  bool focus_on_show = true;
  bool visible = true;
  bool center = false;
  std::optional<Point> position;          // logical pixels
  std::optional<uint32_t> background;     // 0xRRGGBB painted before the page (see-through: where it cannot be)
  // The page draws its own shape (rounded corners): the window is see-through where the page
  // is, when the screen can show that (a compositor and an RGBA visual). Where it cannot, the
  // page's root element gets the class "opaque-window" and draws square corners instead.
  bool see_through = false;
};

// Before gtk_init, while the process has one thread. Without a GPU, WebKit's
// default hand-over of frames between its processes (DMA-BUF) still sets up
// OpenGL in software in this process, which costs a start a quarter of a
// second; frames in shared memory show the same pixels. A user's own choice
// in the environment stands.
void rendering_prepare();

class WebShell {
 public:
  // Call after gtk_init. The website data (local storage) lives in data_folder.
  WebShell(const std::string& data_folder, AssetLookup assets, InvokeHook invoke);
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // Any thread: an event to every page, work for the main thread (in order).
  void emit(const std::string& event, const nlohmann::json& payload);
  void run_on_main(std::function<void()> work);

  // Main thread only. Failures are reported by false / nothing and otherwise ignored.
  bool create(const WindowSpec& spec);
  bool exists(const std::string& label) const;
  void show(const std::string& label);
  void hide(const std::string& label);
  void focus(const std::string& label);
  void unminimize(const std::string& label);
  void minimize(const std::string& label);
  void set_title(const std::string& label, const std::string& title);
  void move_physical(const std::string& label, Point physical);
  std::optional<Point> outer_position_physical(const std::string& label) const;
  std::optional<double> scale(const std::string& label) const;
  bool visible(const std::string& label) const;
  // The primary monitor in physical pixels with its scale factor.
  std::optional<std::pair<MonitorRect, double>> primary_monitor() const;
  // Close request: return true to cancel it.
  void on_close_request(const std::string& label, std::function<bool()> handler);
  // The window moved: outer position in physical pixels and the scale factor.
  void on_moved(const std::string& label, std::function<void(Point, double)> handler);
  // What a window of a page in `theme` (the settings' name) shows before its page has drawn:
  // the theme's page background from the pages' style sheet when the theme is dark, else nothing.
  std::optional<uint32_t> start_colour(std::string_view theme) const;
  // The X11 window id, for tests and diagnostics; 0 when unknown.
  unsigned long xid(const std::string& label) const;

  // Ends the event loop with the code (any thread); run returns it.
  void quit(int code);
  int run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::linux_os
