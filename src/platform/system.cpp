#include "platform/system.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {
// Installed once before any other thread starts; replaced only by tests.
std::atomic<System*> installed{nullptr};
}  // namespace

std::optional<Frame> System::capture(const MonitorRect&) { return std::nullopt; }

std::optional<std::string> System::image_file(const std::string&) { return std::nullopt; }

bool System::capture_with(const MonitorRect& rect, const std::function<void(const FrameView&)>& use) {
  const auto frame = capture(rect);
  if (!frame) return false;
  use({frame->width, frame->height, static_cast<size_t>(frame->width) * 4, frame->bgrx.data()});
  return true;
}

System& system() {
  System* s = installed.load(std::memory_order_acquire);
  if (s == nullptr) {
    std::fputs("platform layer used before it was installed\n", stderr);
    std::abort();
  }
  return *s;
}

void install_system(std::unique_ptr<System> system) {
  // Replaced implementations stay alive until the process ends: a thread may
  // still be inside one of their calls. Reachable, never destroyed at exit.
  static std::mutex mutex;
  static auto* keep = new std::vector<std::unique_ptr<System>>();
  std::lock_guard lock(mutex);
  installed.store(system.get(), std::memory_order_release);
  keep->push_back(std::move(system));
}

}  // namespace platform
