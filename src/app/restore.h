// The steps of a restore after the backup has been opened: checking that its
// database is one of ours, and putting it and its settings in place of the
// live ones together, so that a restore cut short leaves old or new data.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/check.h"
#include "util/result.h"
#include "util/settings/settings.h"

namespace app {

// The answer to a file that holds no backup this program can restore.
inline constexpr const char* kBackupBadFile = "backup.bad_file";

// Checks a restored database (on a connection private to the caller, to the
// private file beside tracker.db) and leaves it as the start-up would: see
// db/check.h. The checks run in turn: sound and ours, then the query
// planner's statistics dropped, the tables missing apart from projects,
// tasks and sessions made empty, the program's
// own writes tried and rolled back, and what ran when the backup was made
// closed as a start-up closes it (no later than now). On failure
// "backup.bad_file" or the system's error text (a full disk). The checks
// give up as "backup.bad_file" after the time budget.
[[nodiscard]] util::Result<void> restored_database_check(db::CheckConnection& db);

// From here on the live data is replaced: the checked database file beside
// tracker.db (see db::SharedConnection::replace_file) and, when the backup
// brought readable settings, those settings (keeping this screen's mini
// window position), both or neither. The settings are staged and the swap
// marked before anything moves; then the settings go in (the file they
// replace keeps a second name), then the database, whose swap decides: when
// it fails, the previous settings go back. Tracker operations wait from the
// database swap until the new database is open, and the tracker forgets the
// ids of the replaced rows. On success the settings before and after (the
// same when none were restored); otherwise the error text, and the live data
// is as it was (should even the previous settings fail to go back, the
// error says so and the next start puts them back).
struct RestoredSettings {
  util::Settings previous;
  util::Settings stored;
};
[[nodiscard]] util::Result<RestoredSettings> restore_commit(
    const std::filesystem::path& database, const std::optional<util::Settings>& settings);

// Runs `read` while no restore replaces the data, so that what it reads of
// the database and of the settings belongs to one state (a backup's copy). A
// restore keeps it out from its first step until both are in place; readers
// of the settings alone are not held up by a restore.
void restore_kept_out(const std::function<void()>& read);

// At start-up, before the settings and the database are first read: a
// restore cut short after its database was swapped in keeps the new pair;
// one cut short before gets the old pair back. Settings that cannot follow
// the database now (no room to put them back) keep the restore's marker and
// their second name, and the next start tries again. Then the staged files
// and the settings save's temporary file (both may hold the vault's keys) go.
void restore_leftovers_finish();

// Registers the restore's marker as a live file (it is read at start: a file the
// user chose in its place would be taken for a restore cut short); the
// start-up calls it. The settings' files are util's to name.
void restore_live_files_register();

// Tests: the time the database checks may take (read as they run), and a
// hook run at each step: of a backup ("copying", before it waits for the
// settings), of reading a backup ("verified", between the two passes over its
// envelope), of restored_database_check ("checked" once it is sound and
// ours, "tried" once the program's writes passed, before what ran is closed)
// and of restore_commit ("staging" before the settings are written beside
// the live ones, "staged", "settings" once they are in place, "swapped" with
// the tracker held, "installed"). restore_step runs the hook.
void restore_check_budget_set(std::chrono::milliseconds budget);
void restore_step_hook_set(std::function<void(std::string_view step)> hook);
void restore_step(std::string_view name);

}  // namespace app
