// The notice at start about storage that cannot be used: a database that
// cannot keep what is tracked, a settings file that was not read. The program
// goes on with its fallbacks (an in-memory database, the default settings),
// but the user hears of it once, before anything is tracked.
#pragma once

#include <optional>
#include <string>

namespace app {

struct Notice {
  std::string title;
  std::string heading;
  std::string details;
};

// What there is to tell about the database and the settings as they were
// opened, and about the sessions a previous run left open when start-up
// could not close them (`unclosed`: SQLite's message), or nothing when all
// is in order.
std::optional<Notice> storage_notice(const std::optional<std::string>& unclosed = std::nullopt);

// Main thread, at start: writes the notice to standard error and asks the
// shell to show it with Quit and Continue. False when the user chose Quit.
bool storage_notice_raise(const std::optional<std::string>& unclosed = std::nullopt);

}  // namespace app
