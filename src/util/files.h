// Writing a file whole: a private temporary beside the target, synced, then
// renamed over it, so a reader sees the old bytes or the new, never a part.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// Owns one file descriptor; closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now; the errno of a failed close (a late write error), or 0.
  int close();

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and EINTR; the errno, or 0.
int write_all(int fd, std::string_view bytes);

struct ReplaceOptions {
  unsigned mode = 0600;  // private unless the caller says the data is not
  bool sync_dir = true;  // fsync the folder so the rename itself survives a crash
  bool chosen = false;   // a place the user chose: see create_chosen_temporary
};

// "<path>: <the system's reason>", the one wording of a failed file operation.
Error file_error(const std::filesystem::path& path, int error);

// Fsyncs the folder, so that a rename or removal in it survives a crash.
void folder_sync(const std::filesystem::path& folder);

// The answer of a writer asked to put a file the user chose in place of one
// of the program's live files.
inline constexpr const char* kLiveFileError = "file.live";

// Registers a file of the data folder as one of the program's live files (a file
// it keeps open or reads back at start: the database with its journal, log
// and shared memory, the settings, the restore's marker, the single-instance
// lock and socket), so that no file the user chose is ever put in its place
// or opened in its stead. Each module that owns such files registers them in a
// function of its own, which the start-up calls before anything else.
void live_file_register(std::string_view name);

// Tests: forgets every name, as in a process whose start-up has not run.
void live_files_forget();

// Opens a file the user chose (a backup to restore, say) for reading, without
// waiting (a named pipe or a device would hold the open; O_NONBLOCK is set).
// Its path is first taken without opening the file (O_PATH, whose close
// drops no lock), and its identity compared with each live file's in the data
// folder, whichever name, hard link or symbolic link led there: closing any
// descriptor of a file that SQLite has open drops every POSIX lock the
// process holds on it. Only then is that same file opened, never the one a
// name re-pointed meanwhile leads to. kLiveFileError for a live file;
// otherwise the system's reason, naming `source`.
Result<UniqueFd> open_chosen_for_reading(const std::filesystem::path& source);

// The same opener for the file `name` right inside the open folder `folder`,
// for callers that walked there themselves (a screenshot's day folder), never
// following a symbolic link at `name` (ELOOP, as O_NOFOLLOW answers). Errors
// name `named`.
Result<UniqueFd> open_chosen_for_reading_at(int folder, const std::string& name,
                                            const std::filesystem::path& named);

// Whether the file with this identity is one of the live files, under
// whatever name: for callers that remove a file by a name they did not make.
bool is_live_file(const struct stat& file);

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

// Tests: a hook run by commit_temporary for a chosen target, after its last
// check against the live files and before the rename (nullptr: none).
void chosen_commit_hook_set(std::function<void()> hook);

// Writes `bytes` to a new synced file (never over an existing file nor
// through a link; removed again when the write fails) under the first of
// name_of(0), name_of(1), ... (fewer than `tries`) that no file has taken; a
// taken name whose file `already_there` accepts (a copy of the same bytes
// made before, say) is the answer as it stands. The path; on failure the system's reason,
// naming `named` (what the caller's user knows the file as).
Result<std::filesystem::path> write_new_file_first_free(
    const std::function<std::filesystem::path(unsigned)>& name_of, unsigned tries, std::string_view bytes,
    const std::filesystem::path& named, const std::function<bool(const std::filesystem::path&)>& already_there = {},
    unsigned mode = 0600);

// Renames `from` over `to`, then syncs the folder when asked; removes `from`
// on failure. Errors name `to`.
Result<void> install_file(const std::filesystem::path& from, const std::filesystem::path& to, bool sync_dir = true);

// Replaces `target` with `bytes` through a temporary beside it (a chosen
// temporary when the options say the user chose the target).
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, ReplaceOptions options = {});

}  // namespace util
