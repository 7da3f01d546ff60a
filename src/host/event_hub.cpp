/*
 * Fans each published text out to every subscriber's own queue. publish holds the hub's lock, then
 * each subscriber's lock in turn, and wakes that subscriber's reader. next waits for a text to
 * arrive.
 */
#include "host/event_hub.h"

#include <chrono>

namespace host {

// A client that stops reading must not make the host hold every event forever.
constexpr size_t kMaxQueued = 10000;

std::optional<std::string> EventHub::Subscriber::next(int wait_ms) {
  std::unique_lock lock(mutex_);
  // The predicate ignores spurious wakeups; when the wait times out with the queue still empty,
  // nothing is taken.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return !queue_.empty(); })) {
    return std::nullopt;
  }
  std::string text = std::move(queue_.front());
  queue_.pop_front();
  return text;
}

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
  auto subscriber = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  subscribers_.push_back(subscriber);
  return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.remove(subscriber);
}

void EventHub::publish(const std::string& text) {
  std::lock_guard lock(mutex_);
  for (const auto& s : subscribers_) {
    std::lock_guard inner(s->mutex_);
    // At 10000 queued texts the oldest is dropped first, so a reader that stops reading loses old
    // events instead of growing its queue.
    if (s->queue_.size() >= kMaxQueued) s->queue_.pop_front();
    s->queue_.push_back(text);
    s->cv_.notify_one();
  }
}

}  // namespace host
