#include "platform/linux/global_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <vector>

namespace platform::linux_os {

struct GlobalKeys::Impl {
  struct Grab {
    KeyCode code = 0;
    unsigned mods = 0;
    std::function<void(bool)> handler;
    bool held = false;
  };
  Display* display = nullptr;
  ::Window root = 0;
  unsigned num_lock = 0;
  std::vector<Grab> grabs;
  bool filtering = false;

  static unsigned num_lock_mask(Display* dpy) {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (map == nullptr) return 0;
    const KeyCode num = XKeysymToKeycode(dpy, XK_Num_Lock);
    for (int m = 0; m < 8 && num != 0; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[m * map->max_keypermod + k] == num) mask = 1u << m;
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  std::vector<unsigned> variants(unsigned mods) const {
    std::vector<unsigned> v{mods, mods | LockMask};
    if (num_lock != 0) {
      v.push_back(mods | num_lock);
      v.push_back(mods | num_lock | LockMask);
    }
    return v;
  }

  void ungrab(const Grab& g) {
    for (unsigned m : variants(g.mods)) XUngrabKey(display, g.code, m, root);
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (Grab& g : impl->grabs) {
      if (g.code != e->xkey.keycode) continue;
      if (e->type == KeyPress) {
        if ((e->xkey.state & relevant) != g.mods) continue;
        if (g.held) return GDK_FILTER_REMOVE;  // auto-repeat of a held combination
        g.held = true;
        auto handler = g.handler;
        handler(true);
        return GDK_FILTER_REMOVE;
      }
      if (!g.held) continue;
      // Without detectable auto-repeat a held key sends release+press pairs
      // with one time stamp: that release is not the end of the press.
      if (XEventsQueued(impl->display, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(impl->display, &next);
        if (next.type == KeyPress && next.xkey.keycode == e->xkey.keycode && next.xkey.time == e->xkey.time) {
          return GDK_FILTER_REMOVE;
        }
      }
      g.held = false;
      auto handler = g.handler;
      handler(false);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }
};

GlobalKeys::GlobalKeys() : impl_(std::make_unique<Impl>()) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  impl_->display = gdk_x11_display_get_xdisplay(gdk);
  impl_->root = DefaultRootWindow(impl_->display);
  impl_->num_lock = Impl::num_lock_mask(impl_->display);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl_->display, True, &supported);
  gdk_window_add_filter(nullptr, &Impl::filter, impl_.get());
  impl_->filtering = true;
}

GlobalKeys::~GlobalKeys() {
  clear();
  if (impl_->filtering) gdk_window_remove_filter(nullptr, &Impl::filter, impl_.get());
}

bool GlobalKeys::add(const Accelerator& accelerator, std::function<void(bool)> handler) {
  if (impl_->display == nullptr) return false;
  const KeySym sym = XStringToKeysym(accelerator.key.c_str());
  if (sym == NoSymbol) return false;
  const KeyCode code = XKeysymToKeycode(impl_->display, sym);
  if (code == 0) return false;
  unsigned mods = 0;
  if (accelerator.modifiers & kShift) mods |= ShiftMask;
  if (accelerator.modifiers & kCtrl) mods |= ControlMask;
  if (accelerator.modifiers & kAlt) mods |= Mod1Mask;
  if (accelerator.modifiers & kSuper) mods |= Mod4Mask;
  for (const auto& g : impl_->grabs) {
    if (g.code == code && g.mods == mods) return false;  // already ours: a second handler is refused
  }
  Impl::Grab grab{code, mods, std::move(handler), false};
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned m : impl_->variants(mods)) XGrabKey(impl_->display, code, m, impl_->root, False, GrabModeAsync, GrabModeAsync);
  XSync(impl_->display, False);
  if (gdk_x11_display_error_trap_pop(gdk) != 0) {
    // Another client holds the combination (or one of its variants).
    gdk_x11_display_error_trap_push(gdk);
    impl_->ungrab(grab);
    XSync(impl_->display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return false;
  }
  impl_->grabs.push_back(std::move(grab));
  return true;
}

void GlobalKeys::clear() {
  if (impl_->display == nullptr) return;
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (const auto& g : impl_->grabs) impl_->ungrab(g);
  XSync(impl_->display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  impl_->grabs.clear();
}

}  // namespace platform::linux_os
