// The moment of the last keyboard or mouse input, from XInput2 raw events read
// on a thread of its own. The value moves only when input arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace platform::linux_os {

// Milliseconds of CLOCK_MONOTONIC, wrapping like a 32-bit tick counter.
uint32_t monotonic_ms();

class InputWatch {
 public:
  // Starts the reader; running() tells whether XInput2 is available.
  explicit InputWatch(uint32_t initial_last_input_ms);
  ~InputWatch();
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  bool running() const { return running_; }
  uint32_t last_input_ms() const { return last_input_.load(std::memory_order_relaxed); }

 private:
  void run(void* display);

  std::atomic<uint32_t> last_input_;
  int wake_fd_ = -1;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace platform::linux_os
