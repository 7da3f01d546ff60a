#include "platform/linux/input_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/display_loss.h"

namespace platform::linux_os {

uint32_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
  return static_cast<uint32_t>(ms);
}

InputWatch::InputWatch(uint32_t initial_last_input_ms) : last_input_(initial_last_input_ms) {
  // The reader owns its own connection: an Xlib Display must not be shared
  // with the threads that sample windows and monitors.
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return;
  display_watch(dpy);
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success) {
    XCloseDisplay(dpy);
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    XCloseDisplay(dpy);
    return;
  }
  running_ = true;
  thread_ = std::thread([this, dpy] { run(dpy); });
}

InputWatch::~InputWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) close(wake_fd_);
}

void InputWatch::run(void* display) {
  auto* dpy = static_cast<Display*>(display);
  pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    // Read everything already queued before sleeping on the socket.
    bool input = false;
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.xcookie.type == GenericEvent) input = true;
    }
    if (input) last_input_.store(monotonic_ms(), std::memory_order_relaxed);
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) break;
  }
  XCloseDisplay(dpy);
}

}  // namespace platform::linux_os
