/*
 * Keeps the tray-refresh and badges-check callbacks in one lazily made static behind a mutex.
 * Running one copies it under the lock and calls it after release, so a hook may set hooks without
 * deadlocking.
 */
#include "tracker/hooks.h"

#include <mutex>

namespace tracker {
namespace {

struct Hooks {
  std::mutex mutex;
  Hook tray;
  Hook badges;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

void run(Hook Hooks::*which) {
  Hook copy;
  {
    std::lock_guard lock(hooks().mutex);
    copy = hooks().*which;
  }
  // An unset hook does nothing.
  if (copy) copy();
}

}  // namespace

void set_tray_refresh_hook(Hook hook) {
  std::lock_guard lock(hooks().mutex);
  hooks().tray = std::move(hook);
}

void set_badges_check_hook(Hook hook) {
  std::lock_guard lock(hooks().mutex);
  hooks().badges = std::move(hook);
}

void tray_refresh() { run(&Hooks::tray); }
void badges_check() { run(&Hooks::badges); }

}  // namespace tracker
