/*
 * Keeps scripted operating-system state behind one mutex, so a test can change it while the code
 * under test reads it from another thread. The test sets the clock, input ticks, monitors,
 * foreground window, app descriptions, image files and capture behaviour, and the readers return
 * copies. A capture returns the test's fixed frame when its size matches the rectangle, and
 * otherwise a synthetic picture seeded by the rectangle's position. A rectangle whose left edge is
 * marked as failing gives nothing. advance moves the clock and the tick counter together, so idle
 * time and wall time stay in step.
 */
#include "platform/fake/fake_system.h"

#include <algorithm>
#include <cmath>

namespace platform::fake {

double FakeSystem::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::optional<InputTicks> FakeSystem::input_ticks() {
  std::lock_guard lock(mutex_);
  return ticks_;
}

std::vector<MonitorRect> FakeSystem::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void FakeSystem::set_now(double unix_seconds) {
  std::lock_guard lock(mutex_);
  now_ = unix_seconds;
}

void FakeSystem::advance(double seconds) {
  std::lock_guard lock(mutex_);
  now_ += seconds;
  // Ticks move only when present, rounded to the nearest millisecond: 1.5 s adds 1500, and 0.0004
  // s adds nothing.
  if (ticks_) ticks_->now_ms += static_cast<uint32_t>(std::llround(seconds * 1000.0));
}

void FakeSystem::set_input_ticks(std::optional<InputTicks> ticks) {
  std::lock_guard lock(mutex_);
  ticks_ = ticks;
}

void FakeSystem::press_key() {
  std::lock_guard lock(mutex_);
  // Makes the idle time zero, because the last input now equals the current tick; with no ticks
  // set it does nothing.
  if (ticks_) ticks_->last_input_ms = ticks_->now_ms;
}

void FakeSystem::set_monitors(std::vector<MonitorRect> list) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(list);
}

std::optional<WindowSample> FakeSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<std::string> FakeSystem::app_description(const std::string& image_path, const std::string&) {
  std::lock_guard lock(mutex_);
  // Counted before the lookup, so misses count too and a test sees every time it was asked.
  ++description_calls_;
  auto it = descriptions_.find(image_path);
  if (it == descriptions_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeSystem::image_file(const std::string& image_name) {
  std::lock_guard lock(mutex_);
  auto it = image_files_.find(image_name);
  if (it == image_files_.end()) return std::nullopt;
  return it->second;
}

void FakeSystem::set_image_file(const std::string& image_name, const std::string& file) {
  std::lock_guard lock(mutex_);
  image_files_[image_name] = file;
}

void FakeSystem::set_foreground(std::optional<WindowSample> window) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(window);
}

void FakeSystem::set_description(const std::string& image_path, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  if (name) {
    descriptions_[image_path] = *name;
  } else {
    // Nothing removes the entry, so later lookups miss again.
    descriptions_.erase(image_path);
  }
}

int FakeSystem::description_calls() {
  std::lock_guard lock(mutex_);
  return description_calls_;
}

bool FakeSystem::capture_with(const MonitorRect& rect, const std::function<void(const FrameView&)>& use) {
  std::shared_ptr<const Frame> fixed;
  {
    std::lock_guard lock(mutex_);
    // Only the shared pointer is copied under the lock; it keeps the frame alive even if set_frame
    // replaces it before use.
    fixed = frame_;
  }
  // Without a fixed frame of exactly the rectangle's size it defers to the base class; calls on
  // that path are not counted here.
  if (!fixed || fixed->width != rect.width || fixed->height != rect.height) return System::capture_with(rect, use);
  {
    std::lock_guard lock(mutex_);
    ++capture_calls_;
    for (int32_t left : failing_lefts_) {
      if (left == rect.left) return false;
    }
  }
  // The stride is width*4 bytes, because each pixel takes four bytes (blue, green, red, padding)
  // with no row padding.
  use({fixed->width, fixed->height, static_cast<size_t>(fixed->width) * 4, fixed->bgrx.data()});
  return true;
}

std::optional<Frame> FakeSystem::capture(const MonitorRect& rect) {
  std::shared_ptr<const Frame> fixed;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so failed captures add to capture_calls.
    ++capture_calls_;
    for (int32_t left : failing_lefts_) {
      if (left == rect.left) return std::nullopt;
    }
    fixed = frame_;
    hook = capture_hook_;
  }
  // The hook runs without the lock, so it may call the setters without deadlock; the frame already
  // picked is still what this capture returns.
  if (hook) hook();
  // A zero or negative size gives nothing, but only after the count and the hook.
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  if (fixed && fixed->width == rect.width && fixed->height == rect.height) return *fixed;
  // Seeded by position: left 1920, top 0 gives 59520, so monitors at different places get
  // different pictures.
  return synthetic_frame(rect.width, rect.height, static_cast<uint32_t>(rect.left * 31 + rect.top));
}

void FakeSystem::set_capture_fails(int32_t left, bool fails) {
  std::lock_guard lock(mutex_);
  // Erasing first keeps each left edge listed at most once; with fails false it only removes it.
  std::erase(failing_lefts_, left);
  if (fails) failing_lefts_.push_back(left);
}

void FakeSystem::set_frame(std::optional<Frame> frame) {
  std::lock_guard lock(mutex_);
  // Stored as shared const data, so captures can take it under the lock without copying pixels;
  // nothing clears it.
  frame_ = frame ? std::make_shared<const Frame>(std::move(*frame)) : nullptr;
}

void FakeSystem::set_capture_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  capture_hook_ = std::move(hook);
}

int FakeSystem::capture_calls() {
  std::lock_guard lock(mutex_);
  return capture_calls_;
}

Frame synthetic_frame(int32_t width, int32_t height, uint32_t seed) {
  // Zero-filled, width*height*4 bytes; the sizes are widened to size_t before they are multiplied.
  Frame f{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4)};
  // Unsigned multiplication wraps modulo 2^32; bits 0–5, 8–13 and 16–21 of the result tint red,
  // green and blue.
  const uint32_t hue = seed * 2654435761u;
  // At least one pixel, so frames narrower than 3 still get a block; a width of 2 puts it at x =
  // 1.
  const int32_t bw = std::max(width / 3, 1);
  const int32_t bh = std::max(height / 3, 1);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = f.bgrx.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x, p += 4) {
      // A desktop-like background: a diagonal gradient tinted by the seed.
      uint8_t r = static_cast<uint8_t>((x * 160 / std::max(width, 1) + (hue & 63)) & 255);
      uint8_t g = static_cast<uint8_t>((y * 140 / std::max(height, 1) + ((hue >> 8) & 63)) & 255);
      // Between 180 and 243, so it fits a byte.
      uint8_t b = static_cast<uint8_t>(180 + ((hue >> 16) & 63));
      // A light "window" with dark text-like lines in the middle third.
      if (x >= bw && x < 2 * bw && y >= bh && y < 2 * bh) {
        r = g = b = 244;
        // Text rows repeat every 18 pixels from the block's top.
        const int32_t line = (y - bh) % 18;
        // Rows 8–11 of each band are dark, except every seventh 6-pixel group (x−bw from 36 to 41,
        // and so on), which stays light as a word gap.
        if (line >= 8 && line < 12 && ((x - bw) / 6) % 7 != 6) r = g = b = 40;
      }
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 0;
    }
  }
  return f;
}

FakeSystem& install() {
  auto fake = std::make_unique<FakeSystem>();
  // The reference is taken before ownership moves, because fake is empty after the move.
  FakeSystem& ref = *fake;
  install_system(std::move(fake));
  return ref;
}

}  // namespace platform::fake
