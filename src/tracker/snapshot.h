// The status snapshot the pages see, and how it is sent.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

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

// The alert telling that a tracking change no page waits on (the tray menu,
// a shortcut, the start at log-on, the timer, the idle mode "pause") was not
// written; its data holds the error key.
inline constexpr const char* kNotWrittenAlert = "not_written";
nlohmann::json not_written_data(const std::string& error);

// Where no page hears an operation's answer, a failure is told through the
// pop-up; never with STATE locked.
template <typename T>
void tell_failure(const util::Result<T>& result) {
  if (!result) alert_raise(kNotWrittenAlert, not_written_data(result.error()));
}

}  // namespace tracker
