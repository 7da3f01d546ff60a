// How the shared connection opens a database file, for db's own files that
// open one in its place (the restore's swap).
#pragma once

#include <filesystem>
#include <string>

struct sqlite3;

namespace db {

// Opens the file with the program's settings and its schema; no in-memory
// fallback: a restore must know whether its database opened. nullptr and
// SQLite's message when it does not.
sqlite3* open_file_strict(const std::filesystem::path& path, std::string& error);

}  // namespace db
