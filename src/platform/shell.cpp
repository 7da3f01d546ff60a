#include "platform/shell.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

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
  // Kept alive on purpose, as with the system layer: threads may still hold it.
  installed.store(shell.release(), std::memory_order_release);
}

}  // namespace platform
