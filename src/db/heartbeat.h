// Closing the sessions a run left open, at the last heartbeat it stored: the
// same rule for crash recovery on the live database and for a restored copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace db {

// A signed decimal and nothing else: no blanks, no trailing characters
// ("123x" is not a number), within 64 bits.
std::optional<int64_t> parse_int64(std::string_view text);

// The end for open sessions: the stored heartbeat, or `fallback` when there is
// none or it is not a number.
int64_t heartbeat_end(const std::optional<std::string>& stored, int64_t fallback);

// Ends every open session at ?1, but never before its start.
inline constexpr std::string_view kCloseOpenSessionsSql = "UPDATE sessions SET end = MAX(start, ?1) WHERE end IS NULL";

// On a database handle of its own (a restored copy): reads the heartbeat from
// its kv table and closes its open sessions there. The SQLite result code
// (SQLITE_DONE on success).
int close_open_sessions(sqlite3* db, int64_t fallback);

}  // namespace db
