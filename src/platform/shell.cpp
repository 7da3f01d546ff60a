#include "platform/shell.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {
std::atomic<Shell*> installed{nullptr};
}  // namespace

Shell& shell() {
  Shell* s = installed.load(std::memory_order_acquire);
  if (s == nullptr) {
    std::fputs("shell used before it was installed\n", stderr);
    std::abort();
  }
  return *s;
}

void install_shell(std::unique_ptr<Shell> shell) {
  // Kept alive until the process ends, as with the system layer.
  static std::mutex mutex;
  static auto* keep = new std::vector<std::unique_ptr<Shell>>();
  std::lock_guard lock(mutex);
  installed.store(shell.get(), std::memory_order_release);
  keep->push_back(std::move(shell));
}

}  // namespace platform
