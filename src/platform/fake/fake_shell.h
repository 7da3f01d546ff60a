// A shell that records every call as JSON, for tests and the headless host.
// Work posted to the main thread runs at once on the calling thread, unless
// the test asks to queue it and drain it by hand.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/shell.h"

namespace platform::fake {

class FakeShell final : public Shell {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void run_on_main(std::function<void()> work) override;
  void show_popup() override;  // records the call; the window exists from then on
  bool popup_exists() override;

  // Every call in order: {"call": name, ...arguments}.
  nlohmann::json log();
  // Only the emitted events: {"event": name, "payload": ...}.
  std::vector<nlohmann::json> events();
  void clear();

  void set_popup_exists(bool exists);

  void set_queue_main(bool queue);
  // Runs queued main-thread work; returns how many items ran.
  size_t drain_main();

 private:
  void record(nlohmann::json entry);

  std::mutex mutex_;
  nlohmann::json log_ = nlohmann::json::array();
  bool queue_main_ = false;
  bool popup_exists_ = false;
  std::deque<std::function<void()>> main_queue_;
};

// Installs a fresh FakeShell as the shell and returns it.
FakeShell& install_shell();

}  // namespace platform::fake
