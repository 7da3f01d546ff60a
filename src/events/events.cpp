#include "events/events.h"

#include <exception>

#include "platform/shell.h"

namespace events {

AlertQueue ALERTS;

namespace {

bool emit_event(const char* name, const nlohmann::json& payload) {
  try {
    platform::shell().emit(name, payload);
    return true;
  } catch (const std::exception&) {
    return false;  // an event that cannot be sent is lost, as with no page listening
  }
}

}  // namespace

bool page_event_emit(const nlohmann::json& payload) { return emit_event("zq", payload); }

void alert_push(nlohmann::json alert) {
  {
    std::lock_guard lock(ALERTS.mutex);
    ALERTS.list.push_back(alert);
  }
  nlohmann::json event = nlohmann::json::object();
  event["type"] = "alert";
  event["alert"] = std::move(alert);
  (void)page_event_emit(event);
  try {
    platform::shell().run_on_main([] { popup_window_show(); });
  } catch (const std::exception&) {
    // The queue keeps the alert; the next pop-up that opens takes it.
  }
}

nlohmann::json alerts_take() {
  nlohmann::json taken = nlohmann::json::array();
  std::lock_guard lock(ALERTS.mutex);
  taken.swap(ALERTS.list);
  return taken;
}

void popup_window_show() {
  platform::Shell& shell = platform::shell();
  if (shell.popup_exists()) (void)emit_event("popup", nlohmann::json::object());
  shell.show_popup();
}

}  // namespace events
