// System-wide key combinations on X11: passive grabs on the root window with
// every NumLock/CapsLock variant, reported once per press and once per
// release (a held key's auto-repeat is swallowed). Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/linux/accelerator.h"

namespace platform::linux_os {

class GlobalKeys {
 public:
  GlobalKeys();
  ~GlobalKeys();
  GlobalKeys(const GlobalKeys&) = delete;
  GlobalKeys& operator=(const GlobalKeys&) = delete;

  // False when the combination has no key on this keyboard, another client
  // holds it, or this program already holds it.
  bool add(const Accelerator& accelerator, std::function<void(bool pressed)> handler);
  void clear();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::linux_os
