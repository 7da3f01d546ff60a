// The steps of a restore after the backup has been opened: checking that its
// database is one of ours, and putting it and its settings in place of the
// live ones together, so that a restore cut short leaves old or new data.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/settings.h"

namespace app {

// Checks a restored database (in memory, private to the caller) and leaves it
// as the start-up would: a quick check that finds nothing wrong, no triggers,
// views or virtual tables, our tables defined as the schema defines them,
// constraints included, and no unique index of its own on them (tables
// missing apart from projects, tasks and sessions are created empty when it
// opens), then what ran when the backup was made closed as a start-up closes
// it (db::close_open_sessions, no later than now). On failure
// "backup.bad_file" or another error text. The checks give up as
// "backup.bad_file" after the time budget.
[[nodiscard]] util::Result<void> restored_database_check(sqlite3* db);

// From here on the live data is replaced: the checked database file beside
// tracker.db (see db::SharedConnection::replace_file) and, when the backup
// brought readable settings, those settings (keeping this screen's mini
// window position). Both are staged and marked before either moves; tracker
// operations wait from the database swap until the new database is open, and
// the tracker forgets the ids of the replaced rows. On success the settings
// before and after (the same when none were restored); otherwise the error
// text, and the live data is as it was.
struct RestoredSettings {
  util::Settings previous;
  util::Settings stored;
};
[[nodiscard]] util::Result<RestoredSettings> restore_commit(const std::filesystem::path& database,
                                                            const std::optional<util::Settings>& settings);

// At start-up, before the settings and the database are first read: a
// restore cut short after its database was swapped in gets its settings too;
// one cut short before keeps the old pair. Then the staged files and the
// settings save's temporary file (both may hold the vault's keys) go.
void restore_leftovers_finish();

// Tests: the time the database checks may take, and a hook run at each step
// of restore_commit ("staged", "swapped" with the tracker held, "installed").
void restore_check_budget_set(std::chrono::milliseconds budget);
void restore_step_hook_set(std::function<void(std::string_view step)> hook);

}  // namespace app
