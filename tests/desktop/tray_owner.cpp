// Stands in for a panel's system tray in the desktop tests: owns the XEmbed
// tray selection of the default screen until it is killed, and docks the
// icons that ask for it in a 40 pixel high strip at the bottom left of the
// screen, each 32x32 at x = 4 + 36 * i, y = 4 within it. Prints "owned" once
// the selection is its own, "request ID" for each dock request, then "docked
// ID", or "vanished ID" when the window was gone before it could be docked,
// and "gone ID" when a docked icon's window is destroyed. As a panel does, it
// outlives its clients: a window that goes away is no error.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;

// The window of the last BadWindow error, cleared before each dock.
XID g_bad_window = 0;

// A client may destroy its window at any time, even between its dock request
// and our reply (GTK re-creates an icon's window when it is renamed): that
// window's BadWindow errors are ignored. Anything else is a fault of ours.
int on_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) {
    g_bad_window = error->resourceid;
    return 0;
  }
  char text[256];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
  std::exit(1);
}

void send_message(Display* display, Window to, Atom type, long a, long b, long c, long d, long e, long mask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  event.xclient.data.l[2] = c;
  event.xclient.data.l[3] = d;
  event.xclient.data.l[4] = e;
  XSendEvent(display, to, False, mask, &event);
}

void say(const char* what, unsigned long window) {
  std::printf("%s %lu\n", what, window);
  std::fflush(stdout);
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XSetErrorHandler(on_x_error);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  // Unmanaged, so that the window manager neither frames nor moves it.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x303040;
  attributes.event_mask = SubstructureNotifyMask;  // the docked icons' DestroyNotify
  const Window strip = XCreateWindow(display, root, 0, DisplayHeight(display, screen) - 40, 200, 40, 0,
                                     CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display, strip);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, name.c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  XSetSelectionOwner(display, selection, strip, CurrentTime);
  if (XGetSelectionOwner(display, selection) != strip) return 1;
  // Icons made before the tray was there hear of it from this message.
  send_message(display, root, XInternAtom(display, "MANAGER", False), CurrentTime, static_cast<long>(selection),
               static_cast<long>(strip), 0, 0, StructureNotifyMask);
  XFlush(display);
  std::puts("owned");
  std::fflush(stdout);
  int docked = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == DestroyNotify && event.xdestroywindow.event == strip) {
      say("gone", event.xdestroywindow.window);
      continue;
    }
    if (event.type != ClientMessage || event.xclient.message_type != opcode) continue;
    if (event.xclient.data.l[1] != kRequestDock) continue;
    const auto icon = static_cast<Window>(event.xclient.data.l[2]);
    say("request", icon);
    g_bad_window = 0;
    // As every embedder does: when the tray ends, the icon goes back to the root window
    // instead of being destroyed with the strip.
    XAddToSaveSet(display, icon);
    XReparentWindow(display, icon, strip, 4 + 36 * docked, 4);
    XResizeWindow(display, icon, 32, 32);
    XMapRaised(display, icon);
    send_message(display, icon, xembed, CurrentTime, kEmbeddedNotify, 0, static_cast<long>(strip), 0, NoEventMask);
    XSync(display, False);
    if (g_bad_window == icon) {
      say("vanished", icon);
      continue;
    }
    ++docked;
    say("docked", icon);
  }
}
