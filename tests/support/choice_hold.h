// Holds a session writer right after it read the current project and task,
// so that a test can act from another thread while the writer waits there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "tracker/state.h"

namespace testing_support {

// Holds the first session writer that reads the current project right
// after the read, until the test lets it go (at the latest when this goes).
class HeldAfterTheChoiceRead {
 public:
  HeldAfterTheChoiceRead() {
    tracker::choice_read_hook_set([this] {
      std::unique_lock lock(m_);
      if (used_) return;
      used_ = held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
    });
  }
  ~HeldAfterTheChoiceRead() {
    let_go();
    tracker::choice_read_hook_set(nullptr);
  }
  bool wait_held() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }
  void let_go() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }

  // Runs `other` on a thread of its own while the writer is held, gives it a
  // moment to pass the writer if it can (it may have to wait for it), then
  // lets the writer go; what `other` answered, once it has ended.
  template <typename Other>
  std::invoke_result_t<Other&> meanwhile(Other&& other) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::invoke_result_t<Other&>> answer;
    std::thread t([&] {
      auto got = other();
      std::lock_guard lock(m);
      answer.emplace(std::move(got));
      cv.notify_all();
    });
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return answer.has_value(); });
    }
    let_go();
    t.join();
    return std::move(*answer);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool used_ = false;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace testing_support
