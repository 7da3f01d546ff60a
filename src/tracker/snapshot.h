// The status snapshot the pages see, and how it is sent.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tracker {

// Builds the StatusSnapshot. Must not be called with STATE locked.
nlohmann::json status_snapshot();

// What the tray shows: the state and today's work seconds, read without
// building the whole snapshot. Must not be called with STATE locked.
struct TrayStatus {
  std::string state;
  int64_t today_work = 0;
};
TrayStatus tray_status();

// Sends the payload as the page event; a failure is ignored.
void event_send(const nlohmann::json& payload);

// Snapshot, page event, tray refresh.
void state_emit();

// Queues an alert {"kind", "data"} for the pop-up; never with STATE locked.
void alert_raise(const std::string& kind, nlohmann::json data);

}  // namespace tracker
