#include "platform/linux/display_loss.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace platform::linux_os {
namespace {

std::atomic<bool> lost{false};
std::atomic<int> wake_fd{-1};

void wake_main() {
  const int fd = wake_fd.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

// Runs on the thread whose Xlib call found the connection gone, possibly
// while it holds the tracker's lock: it must only mark and wake.
int on_io_error(Display*) {
  lost.store(true);
  wake_main();
  return 0;
}

// Returning here (instead of Xlib's exit) leaves the connection marked broken:
// later calls on it return at once with nothing.
void keep_running(Display*, void*) {}

std::function<void()>& lost_callback() {
  static std::function<void()> callback;
  return callback;
}

gboolean on_wake(gint fd, GIOCondition, gpointer) {
  uint64_t count = 0;
  (void)!read(fd, &count, sizeof count);
  if (auto callback = std::exchange(lost_callback(), nullptr)) callback();
  return G_SOURCE_REMOVE;
}

}  // namespace

void display_watch(Display* display) {
  if (display == nullptr) return;
  // The handler is process-wide and GDK sets its own (which exits) when it
  // opens its display, so it is set again with every connection.
  XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(display, keep_running, nullptr);
}

void display_loss_on_main(std::function<void()> on_lost) {
  lost_callback() = std::move(on_lost);
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return;
  g_unix_fd_add(fd, G_IO_IN, on_wake, nullptr);
  wake_fd.store(fd);
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk != nullptr && GDK_IS_X11_DISPLAY(gdk)) display_watch(gdk_x11_display_get_xdisplay(gdk));
  if (lost.load()) wake_main();  // lost before the wake-up was in place
}

bool display_lost() { return lost.load(); }

}  // namespace platform::linux_os

// GTK's pointer query frees the button mask that XIQueryPointer fills in, also
// when the call failed and filled in nothing, as every call does once the
// display is gone: the process then aborts on a stray pointer before it can
// end the running session. This definition stands in front of the library's
// (GTK calls it through the dynamic linker) and hands the library a cleared
// mask, so that a failed call leaves nothing to free.
extern "C" Bool XIQueryPointer(Display* display, int deviceid, Window win, Window* root, Window* child,
                               double* root_x, double* root_y, double* win_x, double* win_y, XIButtonState* buttons,
                               XIModifierState* mods, XIGroupState* group) {
  using Query = Bool (*)(Display*, int, Window, Window*, Window*, double*, double*, double*, double*, XIButtonState*,
                         XIModifierState*, XIGroupState*);
  static const Query library = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XIQueryPointer"));
  if (buttons != nullptr) {
    buttons->mask_len = 0;
    buttons->mask = nullptr;
  }
  if (library == nullptr) return False;
  return library(display, deviceid, win, root, child, root_x, root_y, win_x, win_y, buttons, mods, group);
}
