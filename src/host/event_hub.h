// Page events fanned out to every connected /events client, each with its own queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace host {

class EventHub {
 public:
  class Subscriber {
   public:
    // The next event's text, or nothing when none came within the wait.
    std::optional<std::string> next(int wait_ms);

   private:
    friend class EventHub;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
  };

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  void publish(const std::string& text);

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace host
