// Temporaries: private files beside a target, written and then renamed over
// it, and the clean-up of those a write cut short left behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/files/descriptors.h"
#include "util/result.h"

namespace util {

// A temporary created beside `target` (O_EXCL | O_NOFOLLOW, read-write, a
// random name of the form ".<target's name>.hourloom-<16 hex digits>.tmp",
// cut to fit the file system's 255 bytes), for callers that stream into it
// before committing. Its folder is opened once, and every later step (the
// rename, the removal, the folder's sync) works through that descriptor, so
// a link along the path that changes meanwhile cannot redirect it. The file
// is locked (flock) through `fd` for as long as the Temporary holds it, so
// that the clean-up of leftovers never takes one that a writer, in this
// process or another, still holds. Dropped uncommitted, it is removed.
// Errors name `target`.
struct Temporary {
  std::filesystem::path path;    // its folder as given, and its own name
  UniqueFd fd;
  std::filesystem::path target;  // what errors name: the temporary is ours, not the user's
  bool chosen = false;           // checked again against the live files before the rename
  UniqueFd folder;               // the folder it was made in

  Temporary() = default;
  Temporary(Temporary&& other) noexcept;
  Temporary& operator=(Temporary&& other) noexcept;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary();

  // Closes the file and leaves it under its own name, for a caller that puts
  // it in place later by that name; the clean-up of leftovers may take it
  // once no one holds it. Returns its path.
  std::filesystem::path keep();
};
Result<Temporary> create_temporary(const std::filesystem::path& target, unsigned mode = 0600);

// For a file written where the user chose (exports, invoices, backups,
// screenshot copies, reports): as create_temporary, but refused with
// kLiveFileError when the target is one of the program's live files, by the
// identity of the folder opened (whatever links and ".." led there) and the
// name (whether it exists yet or not) or, when it exists, by its own identity
// (a link to one). The temporaries of earlier writes that no writer holds (a
// write cut short) are removed first: those of any target in that folder,
// and in the data folder, where the program stages files of its own, those
// of this target only.
Result<Temporary> create_chosen_temporary(const std::filesystem::path& target, unsigned mode = 0600);

// Writes `bytes` to the temporary; on failure removes it and names its target.
Result<void> write_temporary(Temporary& temp, std::string_view bytes);

// Syncs the temporary and keeps it open (and locked) under its own name, for
// a caller that puts it in place through a routine of its own; on failure
// removes it and names its target.
Result<void> sync_temporary(Temporary& temp);

// Removes a temporary that is still open (a write given up), as dropping it
// does; does nothing once it has been committed.
void discard_temporary(Temporary& temp);

// Syncs the temporary, renames it over `target` (a name in the temporary's
// folder) and syncs the folder when asked, then closes it. The temporary is
// removed on failure. Errors name `target`.
Result<void> commit_temporary(Temporary temp, const std::filesystem::path& target, bool sync_dir = true);

// Removes the temporaries of `target` that no writer holds (start-up, and
// before each new write to a chosen target).
void temporaries_clean(const std::filesystem::path& target);

// Whether `name` is, exactly, the name of one of `target`'s temporaries as
// create_temporary makes them (for the clean-up of files made beside one).
bool is_temporary_of(std::string_view name, const std::filesystem::path& target);

// Whether `name` is, exactly, `prefix` and the six letters or digits that
// mkstemp puts in place of "XXXXXX": the form of the names earlier versions
// staged a restore's files under. A person may type such a name too: the
// start-up removes one only when a restore's marker recorded it.
bool is_mkstemp_name(std::string_view name, std::string_view prefix);

}  // namespace util
