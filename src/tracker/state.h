// The tracker's one process-wide record and the operations that move it
// between "idle", "work" and "break" while writing the sessions rows.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/lock_order.h"
#include "util/result.h"
#include "win/sample.h"

namespace db {
enum class WriteCause;  // db/transaction.h
}  // namespace db

namespace tracker {

struct Pomodoro {
  std::string phase = "focus";  // "focus", "short" or "long"
  int64_t end = 0;              // when the phase ends, while running
  uint32_t round = 0;           // focus phases completed since the start
  std::optional<int64_t> paused_left;  // set while paused
  // Changes with every start, pause, skip and advance, so that an advance
  // decided earlier can tell the timer has moved on since.
  uint64_t version = 0;
  // The session of the next phase could not be written: the phase stays due
  // and is retried; the user is told once.
  bool unwritten = false;
};

// An idle period waiting for the user's decision, tied to the session it
// happened in: a decision may only trim that session.
struct IdlePeriod {
  int64_t from = 0;
  int64_t to = 0;
  uint64_t session_serial = 0;
};

struct TrackerState {
  std::string kind = "idle";  // "idle", "work" or "break"
  std::optional<int64_t> session;
  uint64_t session_serial = 0;  // counts the sessions opened by this process
  std::optional<int64_t> idle_since;
  std::optional<IdlePeriod> idle_pending;
  std::optional<Pomodoro> pomo;
  uint64_t pomo_versions = 0;
  std::string overtime_day;
  std::string goal_day;
  std::optional<win::ForegroundSample> app_now;
  std::optional<std::pair<int64_t, std::string>> usage;  // open app_usage row and its key
  int64_t session_start = 0;
  int64_t work_since = 0;
  int64_t slot = 0;
  int64_t slot_active = 0;
  int64_t slot_total = 0;
  int64_t eye_last = 0;
  int64_t distraction_last = 0;
  int64_t alive_last = 0;
  uint32_t last_input = 0;
  bool reminded = false;
  bool focus = false;
};

using StateMutex = util::RankedMutex<util::LockRank::tracker>;
using StateLock = std::unique_lock<StateMutex>;

struct SharedState {
  StateMutex mutex;
  TrackerState s;
};

// The one state of the process. Lock order (util/lock_order.h): the current
// project's lock, then the settings' (a snapshot is taken and let go), then
// this mutex, then (inside) the database connection or the name cache.
extern SharedState STATE;

// The current project and task have one owner: settings.json stores them,
// and whoever writes a session row that names them or changes them (a new
// choice, deleting the project or task, a restore) holds this lock from the
// moment it reads or changes them until its rows are written. So the row
// written always names the choice stored, and a deleted id is never written
// after its delete. Taken before the settings' lock.
using ChoiceMutex = util::RankedMutex<util::LockRank::choice>;
[[nodiscard]] std::unique_lock<ChoiceMutex> choice_lock();

struct Choice {
  std::optional<int64_t> project_id;
  std::optional<int64_t> task_id;
};
// With choice_lock held: the current project and task as stored, each only
// while its row exists (a task only inside the project chosen): ids are
// reused, and an id whose row is gone would name whatever is made next.
Choice choice_read();

// At start: a choice in settings.json whose rows are gone (a delete cut short
// between its COMMIT and the file's rename, or a file that could not be
// written since) is cleared in the file. The error when the tables could not
// be read or the file not written; the choice read above still takes such an
// id as none.
util::Result<void> choice_reconcile();

// Tests: runs in each session writer right after it read the current project
// and task, before it takes STATE.mutex (nullptr: none), so that a test can
// hold a writer there while another thread acts.
void choice_read_hook_set(std::function<void()> hook);

// Puts the initial record back (tests; a process starts with it).
void state_reset();

// The error key of an operation whose new session row could not be written
// (a full disk, a database that refuses the row): nothing changed. The user
// can act on two causes, which have keys of their own: another program holds
// the database's lock, or there is no room for the write.
inline constexpr const char* kSessionNotWritten = "session.not_written";
inline constexpr const char* kSessionNotWrittenBusy = "session.not_written.busy";
inline constexpr const char* kSessionNotWrittenFull = "session.not_written.full";
// The key for a session write that failed with this cause.
util::Error session_not_written(db::WriteCause cause);

// Operations. Each acts only from the states it applies to, and emits the new
// status when it acted. Those that end or open a session row write the rows
// in one transaction and fail with kSessionNotWritten when they cannot be
// written; they then change nothing, neither in the database nor here (the
// state, the session, the stored project, the pomodoro, a pending idle
// question all stay as they were).
// work_resume: false when there was no break to end.
util::Result<void> work_start(const std::string& source);
util::Result<void> break_start();
util::Result<bool> work_resume();
util::Result<void> work_end();
util::Result<void> toggle();
// Before the process exits, where no one is left to tell: a session that
// cannot be ended now is ended at its last heartbeat by the next start.
void work_end_for_exit();
// The new choice is staged beside settings.json, the running session moves
// to it, and only then does the file go into place: when either step fails,
// the choice, the file and the running row stay as they were.
util::Result<void> project_assign(std::optional<int64_t> project_id, std::optional<int64_t> task_id);
// Sets focus mode.
void focus_set(bool on);

// With STATE locked, once the change that ends the open session and its
// usage row is written: forgets them and writes the activity counted so far.
void session_closed(TrackerState& st);
void activity_flush(TrackerState& st);
// With STATE locked: makes the session whose row `id` was just written the
// current one; writes the heartbeat.
void session_adopt(TrackerState& st, int64_t id, int64_t start);

// With STATE locked, once the database under the record has been replaced
// (a restore): the rows it points at are gone, and an id kept now would name
// some restored row. Forgets the running period, its usage row, activity not
// yet written, an undecided idle period and the pomodoro, without writing
// anything, and stands idle; the next tick writes the heartbeat anew.
void data_replaced(TrackerState& st);

}  // namespace tracker
