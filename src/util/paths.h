// Where the program keeps its data and its documents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace util {

// ZQX_DATA verbatim when set; else $XDG_DATA_HOME/Hourloom, else
// ~/.local/share/Hourloom. Created when missing (a failure is ignored), with
// mode 0700: it holds window titles and sites. A folder of this user's that
// others may read or enter is narrowed to 0700.
std::filesystem::path data_dir();

// $XDG_CACHE_HOME/Hourloom, else ~/.cache/Hourloom; not created.
std::filesystem::path cache_dir();

// Creates the folder and its missing parents, each with mode 0700; folders
// already there keep theirs. False when the folder is not there afterwards.
bool dirs_make_private(const std::filesystem::path& dir);

// The user's Documents folder (XDG user dirs) joined with "Hourloom"; not created.
std::filesystem::path docs_dir();

// Where the save and open dialogs start: docs_dir, created when missing; the
// home folder when it cannot be made (never the process's working folder).
std::filesystem::path dialog_dir();

// A path as UTF-8 text; bytes that do not form a character become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether a path from outside (a page, a dialog, the settings) can name a file:
// not empty, and without a NUL character, before which the system would stop
// reading and so act on another file than the one named.
bool path_usable(std::string_view text);

}  // namespace util
