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
// a handle the caller holds (a restored copy). In one transaction of its own
// (a handle already inside one is refused), all or nothing:
// - the usage rows recorded while a session was open end with it: trimmed to
//   its end, dropped when they began after it (a row belongs to the latest
//   session that started at or before it, and ends with it when that one is
//   open: a session closed since, by a later run, keeps its rows);
// - every open session ends at heartbeat_end, but never before its start;
// - closed sessions and usage rows that end before their start end there.
// A database without app_usage has only its sessions closed and repaired.
// SQLite's message and code of the first failure, COMMIT's included.
Written<void> close_open_sessions(sqlite3* db, int64_t now);

// The same at start-up, on the shared connection, before this run writes a
// heartbeat. Nothing is written when nothing is open or reversed, so a
// database another program holds is not waited for in vain.
//
// When the close cannot be written (a full disk, the lock held), the previous
// run's end and the sessions it left open (by id and start) are kept: each
// heartbeat_store tries them again first, in the heartbeat's own transaction.
// So no heartbeat of this run replaces the only record of when the previous
// run was last alive, and the sessions this run opens meanwhile are never
// ended by it.
Written<void> recover_at_start(int64_t now);

// This run's heartbeat, kv "alive" = now, written together with the close
// recover_at_start could not write, or not at all.
Written<void> heartbeat_store(int64_t now);

// Tests: forgets a close kept from an earlier start, as a new process has none.
void recovery_owed_forget();

}  // namespace db
