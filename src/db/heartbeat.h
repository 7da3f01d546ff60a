// Closing the sessions a run left open, at the last heartbeat it stored: the
// same rule for crash recovery on the live database and for a restored copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/transaction.h"

struct sqlite3;

namespace db {

// The end for open sessions: the stored heartbeat, no later than `now` (a
// heartbeat from the future would make a session years long), or `now` when
// there is none or it is not a number.
int64_t heartbeat_end(const std::optional<std::string>& stored, int64_t now);

// What a run left open, ended as if it had stopped at its last heartbeat: on
// a handle the caller holds (the live connection under its lock at start-up,
// or a restored copy). In one transaction (a savepoint when the caller holds
// one), all or nothing:
// - the usage rows recorded while a session was open end with it: trimmed to
//   its end, dropped when they began after it (a row belongs to the latest
//   open session that started before it);
// - every open session ends at heartbeat_end, but never before its start;
// - closed sessions and usage rows that end before their start end there.
// A database without app_usage has only its sessions closed and repaired.
// SQLite's message and code of the first failure, COMMIT's included.
Written<void> close_open_sessions(sqlite3* db, int64_t now);

}  // namespace db
