#include "platform/linux/x11_foreground.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/linux/display_loss.h"
#include "platform/linux/names/image_names.h"

namespace platform::linux_os {
namespace {

// A window can vanish between finding it and reading its properties; the
// default handler would end the process on the resulting BadWindow.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// One property as raw bytes (format 8) or as longs (format 32).
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> longs;
};

std::optional<Property> read_property(Display* dpy, Window w, Atom name, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Up to 64 KiB of 32-bit units: far more than any title.
  if (XGetWindowProperty(dpy, w, name, 0, 16384, False, type, &actual_type, &actual_format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<Property> result;
  if (data != nullptr && actual_type != None) {
    Property p;
    p.type = actual_type;
    p.format = actual_format;
    if (actual_format == 8) {
      p.bytes.assign(data, data + count);
    } else if (actual_format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      p.longs.assign(longs, longs + count);
    }
    result = std::move(p);
  }
  if (data != nullptr) XFree(data);
  return result;
}

std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// _NET_WM_NAME is UTF-8 by definition; some tools store it as STRING (Latin-1).
std::optional<std::string> utf8_name(Display* dpy, Window w) {
  const Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  auto p = read_property(dpy, w, net_wm_name, AnyPropertyType);
  if (!p || p->format != 8) return std::nullopt;
  if (p->type == utf8) return std::string(p->bytes.begin(), p->bytes.end());
  if (p->type == XA_STRING) return latin1_to_utf8(p->bytes);
  return std::nullopt;
}

// WM_NAME in whatever encoding the client set, converted to UTF-8.
std::optional<std::string> legacy_name(Display* dpy, Window w) {
  XTextProperty prop{};
  if (XGetWMName(dpy, w, &prop) == 0 || prop.value == nullptr) return std::nullopt;
  std::optional<std::string> result;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &count) >= Success && list != nullptr) {
    if (count > 0 && list[0] != nullptr) result = std::string(list[0]);
    XFreeStringList(list);
  } else {
    result = std::string(reinterpret_cast<const char*>(prop.value), prop.nitems);
  }
  XFree(prop.value);
  return result;
}

std::optional<long> window_pid(Display* dpy, Window w) {
  auto p = read_property(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL);
  if (!p || p->format != 32 || p->longs.empty()) return std::nullopt;
  return static_cast<long>(p->longs[0]);
}

// The process that owns the window's X client, for windows that do not set
// _NET_WM_PID (the X resource extension knows it for local clients).
std::optional<long> client_pid(Display* dpy, Window w) {
  int event_base = 0;
  int error_base = 0;
  if (!XResQueryExtension(dpy, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(dpy, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<long> pid;
  for (long i = 0; i < count && !pid; ++i) {
    const pid_t p = XResGetClientPid(&values[i]);
    if (p > 0) pid = p;
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

std::string class_hint(Display* dpy, Window w) {
  XClassHint hint{};
  if (XGetClassHint(dpy, w, &hint) == 0) return {};
  std::string cls = hint.res_class != nullptr ? hint.res_class : "";
  if (cls.empty() && hint.res_name != nullptr) cls = hint.res_name;
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return cls;
}

// The focused window may be a child of the client's top-level window; the
// properties live on the latter. Walks up until a window carries a name or a pid.
Window client_window(Display* dpy, Window w) {
  const Window root = DefaultRootWindow(dpy);
  for (int depth = 0; w != None && w != root && depth < 16; ++depth) {
    if (window_pid(dpy, w) || utf8_name(dpy, w)) return w;
    XTextProperty prop{};
    if (XGetWMName(dpy, w, &prop) != 0) {
      if (prop.value != nullptr) XFree(prop.value);
      return w;
    }
    Window root_ret = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root_ret, &parent, &children, &n) == 0) return None;
    if (children != nullptr) XFree(children);
    w = parent;
  }
  return None;
}

Window active_window(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  auto p = read_property(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
  if (p && p->format == 32 && !p->longs.empty() && p->longs[0] != None) return static_cast<Window>(p->longs[0]);
  // Without a window manager that publishes the active window, the input focus.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) return None;
  return client_window(dpy, focus);
}

}  // namespace

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string process_image(long pid) {
  if (pid <= 0) return {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

X11Foreground::~X11Foreground() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

Display* X11Foreground::display() {
  if (display_ == nullptr && !tried_) {
    tried_ = true;
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(nullptr);
    display_watch(display_);
  }
  return display_;
}

std::optional<WindowSample> X11Foreground::sample() {
  std::lock_guard lock(mutex_);
  Display* dpy = display();
  if (dpy == nullptr) return std::nullopt;
  const Window w = active_window(dpy);
  if (w == None) return std::nullopt;
  WindowSample s;
  if (auto name = utf8_name(dpy, w)) {
    s.title = std::move(*name);
  } else if (auto legacy = legacy_name(dpy, w)) {
    s.title = std::move(*legacy);
  }
  auto pid = window_pid(dpy, w);
  if (!pid) pid = client_pid(dpy, w);
  if (pid) s.image_path = process_image(*pid);
  if (!s.image_path.empty()) s.image_name = image_name(file_name_of(s.image_path));
  s.wm_class = class_hint(dpy, w);
  return s;
}

}  // namespace platform::linux_os
