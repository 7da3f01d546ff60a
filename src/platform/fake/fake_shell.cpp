#include "platform/fake/fake_shell.h"

namespace platform::fake {

void FakeShell::record(nlohmann::json entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

void FakeShell::emit(const std::string& event, const nlohmann::json& payload) {
  record({{"call", "emit"}, {"event", event}, {"payload", payload}});
}

void FakeShell::run_on_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (queue_main_) {
      main_queue_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void FakeShell::show_popup() {
  record({{"call", "show_popup"}});
  std::lock_guard lock(mutex_);
  popup_exists_ = true;
}

bool FakeShell::popup_exists() {
  std::lock_guard lock(mutex_);
  return popup_exists_;
}

void FakeShell::set_popup_exists(bool exists) {
  std::lock_guard lock(mutex_);
  popup_exists_ = exists;
}

nlohmann::json FakeShell::log() {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<nlohmann::json> FakeShell::events() {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> out;
  for (const auto& e : log_) {
    if (e["call"] == "emit") out.push_back({{"event", e["event"]}, {"payload", e["payload"]}});
  }
  return out;
}

void FakeShell::clear() {
  std::lock_guard lock(mutex_);
  log_ = nlohmann::json::array();
}

void FakeShell::set_queue_main(bool queue) {
  std::lock_guard lock(mutex_);
  queue_main_ = queue;
}

size_t FakeShell::drain_main() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return ran;
      work = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    work();
    ++ran;
  }
}

FakeShell& install_shell() {
  auto fake = std::make_unique<FakeShell>();
  FakeShell& ref = *fake;
  platform::install_shell(std::move(fake));
  return ref;
}

}  // namespace platform::fake
