#include "platform/linux/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/linux/display_loss.h"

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

using Use = std::function<void(const FrameView&)>;

// Lends the image's pixels as BGRX: the common 32-bit little-endian layout as
// it lies, any other through a converted copy.
void lend(XImage* img, int width, int height, const Use& use) {
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
      img->green_mask == 0xff00 && img->blue_mask == 0xff) {
    use({width, height, static_cast<size_t>(img->bytes_per_line), reinterpret_cast<const uint8_t*>(img->data)});
    return;
  }
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bgrx(row * static_cast<size_t>(height));
  const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask), bs = mask_shift(img->blue_mask);
  const auto channel = [](unsigned long pixel, unsigned long mask, int shift) {
    const unsigned long max = mask >> shift;
    if (max == 0) return static_cast<uint8_t>(0);
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  };
  for (int y = 0; y < height; ++y) {
    uint8_t* p = bgrx.data() + static_cast<size_t>(y) * row;
    for (int x = 0; x < width; ++x, p += 4) {
      const unsigned long px = XGetPixel(img, x, y);
      p[0] = channel(px, img->blue_mask, bs);
      p[1] = channel(px, img->green_mask, gs);
      p[2] = channel(px, img->red_mask, rs);
      p[3] = 0;
    }
  }
  use({width, height, row, bgrx.data()});
}

// Through a shared-memory segment that only this user may attach, marked for
// removal as soon as both sides hold it, so a crash leaks nothing.
bool shm_capture(Display* dpy, const MonitorRect& r, const Use& use) {
  const int screen = DefaultScreen(dpy);
  XShmSegmentInfo info{};
  info.shmid = -1;
  ImagePtr img(XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                               ZPixmap, nullptr, &info, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height)));
  if (!img) return false;
  const size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) return false;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  if (info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    return false;
  }
  img->data = info.shmaddr;
  info.readOnly = False;
  const bool attached = XShmAttach(dpy, &info) != 0;
  XSync(dpy, False);  // the server holds the segment (or has refused it) from here on
  shmctl(info.shmid, IPC_RMID, nullptr);
  bool taken = false;
  if (attached && XShmGetImage(dpy, RootWindow(dpy, screen), img.get(), r.left, r.top, AllPlanes) != 0) {
    lend(img.get(), r.width, r.height, use);
    taken = true;
  }
  if (attached) XShmDetach(dpy, &info);
  XSync(dpy, False);
  img->data = nullptr;  // not Xlib's memory
  img.reset();
  shmdt(info.shmaddr);
  return taken;
}

bool plain_capture(Display* dpy, const MonitorRect& r, const Use& use) {
  ImagePtr img(XGetImage(dpy, DefaultRootWindow(dpy), r.left, r.top, static_cast<unsigned>(r.width),
                         static_cast<unsigned>(r.height), AllPlanes, ZPixmap));
  if (!img) return false;
  lend(img.get(), r.width, r.height, use);
  return true;
}

}  // namespace

bool x11_capture_with(const MonitorRect& rect, CaptureWay way, const std::function<void(const FrameView&)>& use) {
  if (rect.width <= 0 || rect.height <= 0) return false;
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  XSetErrorHandler(ignore_x_error);
  DisplayPtr dpy(XOpenDisplay(nullptr));
  if (!dpy) return false;
  // The server may go away in the middle of a capture: the calls then fail and
  // the picture is skipped, while the main loop learns of the loss and quits.
  // Xlib's default would end the process from this thread instead, leaving the
  // main thread waiting for it.
  display_watch(dpy.get());
  // A server that offers the extension may still refuse it (a remote display).
  if (way == CaptureWay::automatic && XShmQueryExtension(dpy.get()) && shm_capture(dpy.get(), rect, use)) return true;
  return plain_capture(dpy.get(), rect, use);
}

std::optional<Frame> x11_capture(const MonitorRect& rect, CaptureWay way) {
  std::optional<Frame> frame;
  x11_capture_with(rect, way, [&](const FrameView& v) {
    const size_t row = static_cast<size_t>(v.width) * 4;
    Frame f{v.width, v.height, std::vector<uint8_t>(row * static_cast<size_t>(v.height))};
    for (int32_t y = 0; y < v.height; ++y) {
      std::memcpy(f.bgrx.data() + static_cast<size_t>(y) * row, v.bgrx + static_cast<size_t>(y) * v.row_bytes, row);
    }
    frame = std::move(f);
  });
  return frame;
}

}  // namespace platform::linux_os
