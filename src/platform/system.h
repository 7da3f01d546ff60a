// The operating-system queries the program needs, behind one interface so that
// the Linux implementation and the in-memory fake used by tests are interchangeable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One display monitor in virtual-screen pixels (the whole monitor, not the work area).
struct MonitorRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool primary = false;
  bool operator==(const MonitorRect&) const = default;
};

// The input clock: a millisecond tick counter that wraps at 2^32, and the tick
// at which the last keyboard or mouse input happened.
struct InputTicks {
  uint32_t now_ms = 0;
  uint32_t last_input_ms = 0;
};

// The window in the foreground as the system reports it. Texts are UTF-8.
struct WindowSample {
  std::string title;       // the window's title, as long as the system gives it
  std::string image_path;  // full path of the process image; empty when it cannot be read
  // The image's file name as the program knows it (the default category rules
  // and the browser table use Windows image names, so known Linux executables
  // carry theirs); empty when image_path is.
  std::string image_name;
  std::string wm_class;  // the window's class hint (instance or class), may be empty
  bool operator==(const WindowSample&) const = default;
};

// A picture of part of the screen: four bytes per pixel (blue, green, red,
// unused), rows top to bottom, no padding.
struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgrx;
};

// A picture lent for the length of one call: as Frame, but rows may be longer
// than their pixels (row_bytes apart).
struct FrameView {
  int32_t width = 0;
  int32_t height = 0;
  size_t row_bytes = 0;
  const uint8_t* bgrx = nullptr;
};

class System {
 public:
  virtual ~System() = default;

  // Wall-clock time as Unix seconds with a fraction.
  virtual double now() = 0;

  // The input clock, or nothing when the system cannot tell.
  virtual std::optional<InputTicks> input_ticks() = 0;

  // All monitors in enumeration order; monitors that cannot be described are left out.
  virtual std::vector<MonitorRect> monitors() = 0;

  // The foreground window, or nothing when there is none. Called from the
  // tracker thread only.
  virtual std::optional<WindowSample> foreground_window() = 0;

  // The application's own name for an image (what its desktop entry or
  // version resource calls it), or nothing. May read files: callers cache it.
  virtual std::optional<std::string> app_description(const std::string& image_path, const std::string& wm_class) = 0;

  // The file name of the executable this machine has under an image name
  // that is not its own (see WindowSample::image_name), or nothing. May read
  // folders. The base class has none: there every image carries its own name.
  virtual std::optional<std::string> image_file(const std::string& image_name);

  // A picture of a rectangle of the screen (virtual-screen pixels), or nothing
  // when it cannot be taken. Captures may be asked from several threads.
  virtual std::optional<Frame> capture(const MonitorRect& rect);

  // The same picture handed to `use` where it lies, without a copy when the
  // system can (a full screen is tens of megabytes); false, without calling
  // `use`, when it cannot be taken. The base class lends a capture() copy.
  virtual bool capture_with(const MonitorRect& rect, const std::function<void(const FrameView&)>& use);
};

// The implementation chosen once at start-up (the Linux one in the program,
// the fake in tests). Using it before one is installed ends the process.
System& system();
void install_system(std::unique_ptr<System> system);

}  // namespace platform
