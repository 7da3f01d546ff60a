// Password-encrypted backups of the database and the settings, and putting
// one back in place of the live data.
//
// File: "ZQB1" | salt (16) | envelope of a ZIP archive holding "tracker.db"
// (a VACUUM INTO copy) and "settings.json".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "util/result.h"

namespace app {

// Writes a backup to the target (through a temporary file beside it, so an
// older backup there survives any failure). The error text on failure;
// util::kLiveFileError when the target is one of the program's live files.
[[nodiscard]] util::Result<void> backup_write(const std::filesystem::path& target, std::string_view password);

// Restores a backup. On failure "backup.bad_file" (no backup of ours),
// "backup.damaged" (ours, but cut short), "backup.bad_password" (the wrong
// password or a damaged file: the two look alike), util::kLiveFileError (the
// source is one of the program's live files, by whatever name; it is never
// opened) or another error text. The
// file is read in pieces through private files beside tracker.db, so memory
// stays small whatever its size; a backup that would not fit on the disk is
// refused before it is unpacked. The live data changes only once the
// backup's database has been written out and checked, and is never lost on
// the way.
[[nodiscard]] util::Result<void> backup_read(const std::filesystem::path& source, std::string_view password);

// At start-up: the plain copy of the database that a backup cut short left
// beside tracker.db, and the files of a restore that was cut short, its
// private temporaries beside tracker.db included. Only names the program makes.
void backup_leftovers_clean();

// The commands: the password test, the dialog (unless the call names a path),
// then the work on the blocking pool. A restore ends the running period only
// as it swaps the data, and tells the pages with a "restored" event.
void task_backup_create(Call& call);
void task_backup_restore(Call& call);

// The archive's Deflate level (libdeflate): the fastest, since the whole
// database goes through it while the user waits.
inline constexpr int kBackupDeflateLevel = 1;

}  // namespace app
