/*
 * Plays the operating system for the headless host from state that apply sets under one mutex: a
 * real or frozen clock, the input tick derived from it, one monitor of a given size, the
 * foreground window with its application name, and a table of installed executables. Each query
 * locks mutex_ and reads that state. capture builds a synthetic frame or noise outside the lock.
 * tick_ms expects its caller to hold the lock already.
 */
#include "host/host_system.h"

#include <chrono>
#include <cmath>

#include "platform/fake/fake_system.h"
#include "platform/linux/names/image_names.h"

namespace host {

double HostSystem::now() {
  std::lock_guard lock(mutex_);
  // A frozen clock gives the same time on every call until a later now or advance request changes
  // it.
  if (frozen_now_) return *frozen_now_;
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

uint32_t HostSystem::tick_ms() {
  // The input clock follows the host's clock, so a frozen clock freezes idle time too.
  const double t = frozen_now_ ? *frozen_now_
                               : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Milliseconds since the epoch, kept to their low 32 bits through the 64-bit cast, so the tick
  // wraps about every 49.7 days; a time of 1.5 seconds gives 1500.
  return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(t * 1000.0)));
}

std::optional<platform::InputTicks> HostSystem::input_ticks() {
  std::lock_guard lock(mutex_);
  // tick_ms reads frozen_now_ without a lock of its own, so it is called under the lock taken
  // here.
  const uint32_t now_ms = tick_ms();
  // Until told otherwise the user is at the keyboard.
  return platform::InputTicks{now_ms, input_set_ ? last_input_ms_ : now_ms};
}

std::vector<platform::MonitorRect> HostSystem::monitors() {
  std::lock_guard lock(mutex_);
  return {{0, 0, monitor_width_, monitor_height_, true}};
}

// The one synthetic monitor shows a synthetic desktop, or noise, which JPEG
// cannot make small: the way to big screenshot files.
std::optional<platform::Frame> HostSystem::capture(const platform::MonitorRect& rect) {
  // An empty or inverted rectangle has nothing to capture.
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  bool noise = false;
  {
    std::lock_guard lock(mutex_);
    // The flag is copied under the lock, so the pixel loop below runs without holding it.
    noise = monitor_noise_;
  }
  platform::Frame f = platform::fake::synthetic_frame(rect.width, rect.height, static_cast<uint32_t>(rect.left));
  if (noise) {
    // A fixed-seed xorshift32 fills each byte with its top 8 bits, so every capture of the same
    // size gets the same noise.
    uint32_t x = 2463534242u;
    for (uint8_t& b : f.bgrx) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x >> 24);
    }
  }
  return f;
}

std::optional<platform::WindowSample> HostSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  return window_;
}

std::optional<std::string> HostSystem::app_description(const std::string& image_path, const std::string&) {
  std::lock_guard lock(mutex_);
  // The application name answers only for the current window's executable, and only when the
  // window request gave one.
  if (window_ && window_->image_path == image_path && !window_app_.empty()) return window_app_;
  return std::nullopt;
}

// The executables of the fake machine, never those of the machine the host
// runs on: its answers are the same wherever the tests run.
std::optional<std::string> HostSystem::image_file(const std::string& image_name) {
  std::lock_guard lock(mutex_);
  // Only names from the last installed request are found; before any such request, every lookup
  // answers nothing.
  auto it = installed_.find(image_name);
  if (it == installed_.end()) return std::nullopt;
  return it->second;
}

util::Result<void> HostSystem::apply(const nlohmann::json& request) {
  // Members are applied in order (now, advance, idle, monitor, installed, window). One that fails
  // returns its error at once, and the members applied before it stay applied.
  if (!request.is_object()) return util::Error{"a /fake request is a JSON object"};
  std::lock_guard lock(mutex_);
  if (request.contains("now")) {
    const auto& v = request["now"];
    if (v.is_null()) frozen_now_.reset();
    else if (v.is_number()) frozen_now_ = v.get<double>();
    else return util::Error{"now: a number or null"};
  }
  if (request.contains("advance")) {
    const auto& v = request["advance"];
    // now is applied first, so a frozen clock from this same request or an earlier one lets
    // advance move it.
    if (!v.is_number() || !frozen_now_) return util::Error{"advance: a number, with the clock frozen by now"};
    *frozen_now_ += v.get<double>();
  }
  if (request.contains("idle")) {
    const auto& v = request["idle"];
    if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 4e6) return util::Error{"idle: seconds, 0 to 4000000"};
    // Last input is set back from the current tick: idle 2.5 at tick 10000 gives 7500. The bound
    // of 4e6 seconds keeps the milliseconds under 2^32, and the unsigned subtraction wraps just as
    // the tick does.
    last_input_ms_ = tick_ms() - static_cast<uint32_t>(std::llround(v.get<double>() * 1000.0));
    input_set_ = true;
  }
  if (request.contains("monitor")) {
    const auto& m = request["monitor"];
    const auto side = [&](const char* key, int32_t fallback) -> std::optional<int32_t> {
      // A side left out takes the default of 1920 or 1080, not the current size, so giving only a
      // width resets the height to 1080.
      if (!m.contains(key)) return fallback;
      if (!m[key].is_number_integer() || m[key].get<int64_t>() < 1 || m[key].get<int64_t>() > 8192) return std::nullopt;
      return static_cast<int32_t>(m[key].get<int64_t>());
    };
    if (!m.is_object()) return util::Error{"monitor: an object {width, height, noise}"};
    const auto w = side("width", 1920);
    const auto h = side("height", 1080);
    if (!w || !h) return util::Error{"monitor: width and height from 1 to 8192"};
    monitor_width_ = *w;
    monitor_height_ = *h;
    // Noise is on only when given as the boolean true; a missing or differently typed value turns
    // it off.
    monitor_noise_ = m.contains("noise") && m["noise"].is_boolean() && m["noise"].get<bool>();
  }
  if (request.contains("installed")) {
    const auto& table = request["installed"];
    const char* const shape = "installed: an object of image names to executable files";
    if (!table.is_object()) return util::Error{shape};
    // The table is built aside and moved in only when every entry is a string, so a bad table
    // leaves the old one whole.
    std::map<std::string, std::string> installed;
    for (const auto& [image, file] : table.items()) {
      if (!file.is_string()) return util::Error{shape};
      installed[image] = file.get<std::string>();
    }
    installed_ = std::move(installed);
  }
  if (request.contains("window")) {
    const auto& w = request["window"];
    // null clears the window; window_app_ keeps its text, but app_description answers only while a
    // window exists.
    if (w.is_null()) {
      window_.reset();
    } else {
      if (!w.is_object()) return util::Error{"window: an object {title, exe, app} or null"};
      platform::WindowSample sample;
      const auto text = [&](const char* key) {
        // A missing member, or one that is not a string, reads as empty.
        return w.contains(key) && w[key].is_string() ? w[key].get<std::string>() : std::string();
      };
      sample.title = text("title");
      sample.image_path = text("exe");
      // The file name is the text after the last slash, or the whole path when it has none.
      const size_t slash = sample.image_path.rfind('/');
      const std::string file = slash == std::string::npos ? sample.image_path : sample.image_path.substr(slash + 1);
      // Named as the Linux layer names real executables (firefox-esr -> firefox.exe).
      if (!file.empty()) sample.image_name = platform::linux_os::image_name(file);
      window_ = std::move(sample);
      // window_app_ is replaced even when empty, and app_description then treats it as no name.
      window_app_ = text("app");
    }
  }
  return {};
}

}  // namespace host
