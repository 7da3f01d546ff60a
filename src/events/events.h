// Page events and the alert queue: how the native side tells the pages what
// happened, and how notices wait for the pop-up window to take them.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

namespace events {

// Sends the page event "zq" with the payload to every window and listener.
// Returns false when the shell could not send it; callers may ignore that.
bool page_event_emit(const nlohmann::json& payload);

// The pending alerts, oldest first; only the take removes them.
struct AlertQueue {
  std::mutex mutex;
  nlohmann::json list = nlohmann::json::array();
};
extern AlertQueue ALERTS;

// Queues the alert {"kind", "data"}, announces it with an "alert" page event
// and brings up the pop-up window on the main thread.
void alert_push(nlohmann::json alert);

// Empties the queue and returns what it held, in push order (a JSON array).
nlohmann::json alerts_take();

// Main thread: a pop-up window that exists is told to take the queue
// ("popup" event) and shown; otherwise it is created, and its page takes
// the queue once loaded.
void popup_window_show();

}  // namespace events
