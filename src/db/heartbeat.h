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
// What cannot be written now is owed, and no heartbeat of this run replaces
// the crashed run's, the only record of when it was last alive, before the
// ending is written:
// - when the close cannot be written (a full disk, the write lock held), the
//   crashed run's end and the sessions it left open (by id and start) are
//   kept, and each heartbeat_store tries them again first, in the
//   heartbeat's own transaction; the sessions this run opens meanwhile are
//   never ended by it;
// - when not even the reads succeed (another program's exclusive lock, a
//   read error), the ending is read later, before this run's first session
//   row (ending_owed_read) or heartbeat, whichever comes first, and then
//   written as above.
Written<void> recover_at_start(int64_t now);

// Whether start-up owes an ending it could not read: it does not know
// whether the crashed run left anything open.
bool ending_owed_unread();

// Inside the transaction that writes this run's first session row: reads
// the ending start-up owes but could not read, while every open session is
// still the crashed run's. SQLite's message when the read fails (the row
// must then not be written). Nothing to do once the ending is known.
[[nodiscard]] util::Result<void> ending_owed_read(Transaction& tx);

// This run's heartbeat, kv "alive" = now, written together with the close
// recover_at_start could not write, or not at all.
Written<void> heartbeat_store(int64_t now);

// Tests: forgets a close kept from an earlier start, as a new process has none.
void recovery_owed_forget();

}  // namespace db
