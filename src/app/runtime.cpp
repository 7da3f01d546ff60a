/*
 * Pool runs submitted work on detached threads, starting them on demand up to a cap. Runtime owns
 * two pools (tasks_ and blocking_) and a timer thread that keeps due times in an ordered map and
 * spawns each due task onto the task pool. In manual mode the clock stands still until advance
 * moves it, which lets tests fire timers on demand.
 */
#include "app/runtime.h"

#include <chrono>

namespace app {

void Pool::submit(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  ++busy_;
  // Every queued item gets a free thread of its own while the cap allows.
  if (queue_.size() - head_ > free_ && threads_ < max_threads_) {
    ++threads_;
    ++free_;
    std::thread([this] { worker(); }).detach();
  }
  ready_.notify_one();
}

void Pool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return head_ < queue_.size(); });
    std::function<void()> work = std::move(queue_[head_++]);
    // Taken items are skipped by head_ rather than erased from the front. The queue is emptied
    // once every item is taken, so it does not grow without bound.
    if (head_ == queue_.size()) {
      queue_.clear();
      head_ = 0;
    }
    --free_;
    lock.unlock();
    try {
      work();
    } catch (...) {
      // Work answers its own failures; one that escapes must not end the process.
    }
    work = nullptr;  // its captures go before the pool counts the work as done
    lock.lock();
    ++free_;
    // busy_ counts work submitted but not yet finished, so wait_idle returns only when nothing is
    // queued or running.
    if (--busy_ == 0) idle_.notify_all();
  }
}

void Pool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return busy_ == 0; });
}

Runtime::Runtime() : timer_([this] { timer_thread(); }) { timer_.detach(); }

double Runtime::clock_now() {
  if (manual_) return manual_now_;
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Runtime::spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

void Runtime::after(double seconds, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  timers_.emplace(clock_now() + seconds, std::move(task));
  changed_.notify_all();
}

void Runtime::timer_thread() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // In manual mode this thread never fires timers; only advance does.
    if (manual_ || timers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const double due = timers_.begin()->first;
    const double now = clock_now();
    if (due > now) {
      // A call to after or set_manual_time wakes the wait early, and the loop then looks again at
      // the earliest due time.
      changed_.wait_for(lock, std::chrono::duration<double>(due - now));
      continue;
    }
    auto task = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    // The lock is released while spawning, so after can add timers meanwhile.
    lock.unlock();
    spawn(std::move(task));
    lock.lock();
  }
}

void Runtime::set_manual_time(bool manual) {
  std::lock_guard lock(mutex_);
  manual_ = manual;
  // The manual clock restarts at zero. Timers scheduled under the steady clock keep their due
  // times, so they fire only once advance reaches them.
  manual_now_ = 0;
  changed_.notify_all();
}

void Runtime::advance(double seconds) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    manual_now_ += seconds;
    while (!timers_.empty() && timers_.begin()->first <= manual_now_) {
      due.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
  }
  // Due tasks are spawned after the lock is released, in due-time order.
  for (auto& task : due) spawn(std::move(task));
}

std::vector<double> Runtime::pending_timers() {
  std::lock_guard lock(mutex_);
  std::vector<double> out;
  const double now = clock_now();
  // Each entry is the seconds remaining, and it is negative when a timer is overdue.
  for (const auto& entry : timers_) out.push_back(entry.first - now);
  return out;
}

void Runtime::clear_timers() {
  std::lock_guard lock(mutex_);
  timers_.clear();
}

void Runtime::wait_idle() {
  tasks_.wait_idle();
  blocking_.wait_idle();
}

Runtime& runtime() {
  // Never destroyed: its threads run until the process ends.
  static Runtime* instance = std::make_unique<Runtime>().release();
  return *instance;
}

}  // namespace app
