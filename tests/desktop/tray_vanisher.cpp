// A tray icon that goes away at once, for the desktop tests: asks the system
// tray of the default screen to dock a new window and destroys that window
// before the tray can answer (the server is grabbed meanwhile, so the tray
// reads the request only once the window is gone). Exits 0 once done, 1
// without a display or a tray.
#include <X11/Xlib.h>

#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const int screen = DefaultScreen(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Window tray = XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False));
  if (tray == None) return 1;
  const Window icon = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 32, 32, 0, 0, 0);
  XGrabServer(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = tray;
  event.xclient.message_type = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
  event.xclient.data.l[2] = static_cast<long>(icon);
  XSendEvent(display, tray, False, NoEventMask, &event);
  XDestroyWindow(display, icon);
  XUngrabServer(display);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
