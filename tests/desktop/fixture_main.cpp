// The desktop program with the test's own pages and three extra commands:
// "fixture_report" prints what a page saw as one JSON line on stdout,
// "fixture_echo" answers its arguments, and "fixture_popup" does what a new
// alert does to the pop-up window. With HL_FIXTURE_END_X_IN_CAPTURE set to
// the X server's process id, the first screenshot kills that server halfway.
// The program's own style sheet is served too: the shell reads the theme's
// colours from it. With HL_FIXTURE_HOLD_PAGES set to a number of seconds, the
// pages first keep their web process busy that long, before they draw.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/desktop_main.h"
#include "platform/shell.h"
#include "util/text.h"

// Last: Xlib's macros (None, Status, Bool) must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

extern const unsigned char hl_fixture_index[];
extern const size_t hl_fixture_index_size;
extern const unsigned char hl_fixture_mini[];
extern const size_t hl_fixture_mini_size;
extern const unsigned char hl_fixture_popup[];
extern const size_t hl_fixture_popup_size;
extern const unsigned char hl_fixture_styles[];
extern const size_t hl_fixture_styles_size;

namespace {

// A script first in the page's head that blocks the page's drawing for the seconds asked.
std::string hold_script() {
  const char* hold = std::getenv("HL_FIXTURE_HOLD_PAGES");
  const long seconds = hold != nullptr ? std::strtol(hold, nullptr, 10) : 0;
  if (seconds <= 0 || seconds > 60) return {};
  return "<script>for (const end = Date.now() + " + std::to_string(seconds * 1000) +
         "; Date.now() < end;) {}</script>";
}

std::optional<platform::Asset> fixture_asset(std::string_view path) {
  auto page = [](const unsigned char* data, size_t size) {
    std::string html(reinterpret_cast<const char*>(data), size);
    if (const size_t head = html.find("<head>"); head != std::string::npos) html.insert(head + 6, hold_script());
    return platform::Asset{"text/html; charset=utf-8", std::move(html)};
  };
  if (path == "/index.html") return page(hl_fixture_index, hl_fixture_index_size);
  if (path == "/mini.html") return page(hl_fixture_mini, hl_fixture_mini_size);
  if (path == "/popup.html") return page(hl_fixture_popup, hl_fixture_popup_size);
  if (path == "/styles.css") {
    return platform::Asset{"text/css; charset=utf-8",
                           std::string(reinterpret_cast<const char*>(hl_fixture_styles), hl_fixture_styles_size)};
  }
  return std::nullopt;
}

bool fixture_command(app::Call& call) {
  if (call.name == "fixture_report") {
    std::printf("%s\n", util::json_text(call.args).c_str());
    std::fflush(stdout);
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "fixture_echo") {
    call.responder.resolve(call.args);
    return true;
  }
  if (call.name == "fixture_popup") {
    // What a new alert does: wake an existing pop-up page, then bring the window up.
    if (platform::shell().popup_exists()) platform::shell().emit("popup", nlohmann::json::object());
    platform::shell().show_popup();
    call.responder.resolve(nullptr);
    return true;
  }
  return false;
}

// A read of the root window's pixels is a screenshot (the toolkit never reads
// the root window): the first one kills the X server given by the test and
// gives it a moment to go, so the capture's next call finds it gone.
void end_server_in_capture(Display* dpy, Drawable drawable) {
  static std::atomic<bool> done{false};
  const char* pid = std::getenv("HL_FIXTURE_END_X_IN_CAPTURE");
  if (pid == nullptr || drawable != DefaultRootWindow(dpy) || done.exchange(true)) return;
  kill(static_cast<pid_t>(std::atol(pid)), SIGKILL);
  usleep(300'000);
}

}  // namespace

// These stand in front of the library's for the program's own capture code.
extern "C" Bool XShmGetImage(Display* dpy, Drawable d, XImage* image, int x, int y, unsigned long planes) {
  using Get = Bool (*)(Display*, Drawable, XImage*, int, int, unsigned long);
  static const Get library = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "XShmGetImage"));
  end_server_in_capture(dpy, d);
  return library != nullptr ? library(dpy, d, image, x, y, planes) : False;
}

extern "C" XImage* XGetImage(Display* dpy, Drawable d, int x, int y, unsigned int width, unsigned int height,
                             unsigned long planes, int format) {
  using Get = XImage* (*)(Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int);
  static const Get library = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "XGetImage"));
  end_server_in_capture(dpy, d);
  return library != nullptr ? library(dpy, d, x, y, width, height, planes, format) : nullptr;
}

int main(int argc, char** argv) {
  app::DesktopOptions options;
  options.assets = fixture_asset;
  options.extra_command = fixture_command;
  return app::desktop_run(argc, argv, std::move(options));
}
