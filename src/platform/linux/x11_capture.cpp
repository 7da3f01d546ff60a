#include "platform/linux/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace platform::linux_os {
namespace {

// Xlib's error handler is process-wide and its default ends the process. A
// failed request here (a rectangle off the screen, a refused segment) must
// only skip the picture: the calls report failure through their results.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
  void operator()(XImage* i) const { XDestroyImage(i); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

int mask_shift(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Any image layout to tightly packed BGRX; the common 32-bit little-endian
// layout is a row copy.
Frame to_frame(XImage* img, int width, int height) {
  Frame f{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4)};
  const size_t row = static_cast<size_t>(width) * 4;
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
      img->green_mask == 0xff00 && img->blue_mask == 0xff) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(f.bgrx.data() + static_cast<size_t>(y) * row,
                  img->data + static_cast<size_t>(y) * static_cast<size_t>(img->bytes_per_line), row);
    }
    return f;
  }
  const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask), bs = mask_shift(img->blue_mask);
  const auto channel = [](unsigned long pixel, unsigned long mask, int shift) {
    const unsigned long max = mask >> shift;
    if (max == 0) return static_cast<uint8_t>(0);
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  };
  for (int y = 0; y < height; ++y) {
    uint8_t* p = f.bgrx.data() + static_cast<size_t>(y) * row;
    for (int x = 0; x < width; ++x, p += 4) {
      const unsigned long px = XGetPixel(img, x, y);
      p[0] = channel(px, img->blue_mask, bs);
      p[1] = channel(px, img->green_mask, gs);
      p[2] = channel(px, img->red_mask, rs);
      p[3] = 0;
    }
  }
  return f;
}

// Through a shared-memory segment that only this user may attach, marked for
// removal as soon as both sides hold it, so a crash leaks nothing.
std::optional<Frame> shm_capture(Display* dpy, const MonitorRect& r) {
  const int screen = DefaultScreen(dpy);
  XShmSegmentInfo info{};
  info.shmid = -1;
  ImagePtr img(XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                               ZPixmap, nullptr, &info, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height)));
  if (!img) return std::nullopt;
  const size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) return std::nullopt;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  if (info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    return std::nullopt;
  }
  img->data = info.shmaddr;
  info.readOnly = False;
  const bool attached = XShmAttach(dpy, &info) != 0;
  XSync(dpy, False);  // the server holds the segment (or has refused it) from here on
  shmctl(info.shmid, IPC_RMID, nullptr);
  std::optional<Frame> frame;
  if (attached && XShmGetImage(dpy, RootWindow(dpy, screen), img.get(), r.left, r.top, AllPlanes) != 0) {
    frame = to_frame(img.get(), r.width, r.height);
  }
  if (attached) XShmDetach(dpy, &info);
  XSync(dpy, False);
  img->data = nullptr;  // not Xlib's memory
  img.reset();
  shmdt(info.shmaddr);
  return frame;
}

std::optional<Frame> plain_capture(Display* dpy, const MonitorRect& r) {
  ImagePtr img(XGetImage(dpy, DefaultRootWindow(dpy), r.left, r.top, static_cast<unsigned>(r.width),
                         static_cast<unsigned>(r.height), AllPlanes, ZPixmap));
  if (!img) return std::nullopt;
  return to_frame(img.get(), r.width, r.height);
}

}  // namespace

std::optional<Frame> x11_capture(const MonitorRect& rect, CaptureWay way) {
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  XSetErrorHandler(ignore_x_error);
  DisplayPtr dpy(XOpenDisplay(nullptr));
  if (!dpy) return std::nullopt;
  if (way == CaptureWay::automatic && XShmQueryExtension(dpy.get())) {
    // A server that offers the extension may still refuse it (a remote display).
    if (auto f = shm_capture(dpy.get(), rect)) return f;
  }
  return plain_capture(dpy.get(), rect);
}

}  // namespace platform::linux_os
