// Reading files the program did not make in this run (a backup to restore,
// a screenshot a row names): each through the one opener, which compares the
// file with the live files before any descriptor of it is opened.
#pragma once

#include <filesystem>
#include <string>

#include "util/files/descriptors.h"
#include "util/result.h"

namespace util {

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

}  // namespace util
