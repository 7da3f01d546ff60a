#include "platform/system.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
// Installed once before any other thread starts; replaced only by tests.
std::atomic<System*> installed{nullptr};
}  // namespace

System& system() {
  System* s = installed.load(std::memory_order_acquire);
  if (s == nullptr) {
    std::fputs("platform layer used before it was installed\n", stderr);
    std::abort();
  }
  return *s;
}

void install_system(std::unique_ptr<System> system) {
  // The previous implementation is kept alive on purpose: a thread may still be
  // inside one of its calls, and there is only ever a handful of these objects.
  installed.store(system.release(), std::memory_order_release);
}

}  // namespace platform
