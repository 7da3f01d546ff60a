// The live files: the files of the data folder that the program keeps open
// or reads back at start. No file the user chose is put in their place or
// opened in their stead, by whatever name, link or path leads there.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace util {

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

// Whether the file with this identity is one of the live files, under
// whatever name: for callers that read or remove a file by a name they did
// not make, as the screenshots a row names.
bool is_live_file(const struct stat& file);

// Whether writing `name` in the open folder would replace one of the live
// files: one of their names in the data folder (compared by identity, so that
// every path that led there counts, and whether the file exists yet or not),
// or an existing file there that is one of them under another name.
bool replaces_live_file(int folder, const std::string& name);

// Whether the open folder is the data folder, where the program stages files of its own.
bool is_data_folder(int folder);

}  // namespace util
