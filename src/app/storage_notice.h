// The notice at start about storage that cannot be used: a database that
// cannot keep what is tracked, a settings file that was not read. The program
// goes on with its fallbacks (an in-memory database, the default settings),
// but the user hears of it once, before anything is tracked, in the
// interface's language.
#pragma once

#include <optional>
#include <string>

#include "db/transaction.h"

namespace app {

struct Notice {
  std::string title;
  std::string heading;
  std::string details;
};

// Why start-up could not end the sessions a previous run left open: SQLite's
// message and what the user can do about it.
struct Unclosed {
  std::string message;
  db::WriteCause cause = db::WriteCause::other;
  // Not even read: whether any were left open is not known yet.
  bool unread = false;
};

// What there is to tell about the database and the settings as they were
// opened, and about the sessions a previous run left open when start-up
// could not close them, or nothing when all is in order. In Bangla when the
// interface is ("bn"), otherwise in English.
std::optional<Notice> storage_notice(const std::optional<Unclosed>& unclosed = std::nullopt);

// Main thread, at start: writes the notice to standard error and asks the
// shell to show it with Quit and Continue. False when the user chose Quit.
bool storage_notice_raise(const std::optional<Unclosed>& unclosed = std::nullopt);

}  // namespace app
