// The session state machine: start, break, resume, end, toggle, project change.
#include <algorithm>
#include <functional>
#include <mutex>

#include "db/heartbeat.h"
#include "db/query.h"
#include "db/writes.h"
#include "tracker/choice.h"
#include "tracker/hooks.h"
#include "tracker/idle.h"
#include "tracker/snapshot.h"
#include "tracker/state.h"
#include "util/clock.h"
#include "util/settings/settings.h"

namespace tracker {

SharedState STATE;

void state_reset() {
  std::lock_guard lock(STATE.mutex);
  STATE.s = TrackerState{};
}

void session_adopt(TrackerState& st, int64_t id, int64_t start) {
  st.session = id;
  st.session_start = start;
  ++st.session_serial;
  // A new session proves the program ran at this moment: should the process
  // die before the tick's next heartbeat, the session is recovered from here.
  const int64_t now = util::now_secs();
  st.alive_last = now;
  // The session row itself was written and answered; a heartbeat that is not
  // stored only leaves the older one, so a crash would end the session at its
  // start instead, and the tick writes it again within 20 s.
  (void)db::heartbeat_store(now);
}

util::Error session_not_written(db::WriteCause cause) {
  switch (cause) {
    case db::WriteCause::busy:
      return util::Error{kSessionNotWrittenBusy};
    case db::WriteCause::full:
      return util::Error{kSessionNotWrittenFull};
    case db::WriteCause::other:
      break;
  }
  return util::Error{kSessionNotWritten};
}

namespace {

// The work session row of a new stretch.
db::NewSession work_row(int64_t t, const Choice& choice, const char* source) {
  return {"work", t, std::nullopt, choice.project_id, choice.task_id, source};
}

// A new work session, whose row is written, starts a new stretch: the break
// reminder and the idle measurement begin afresh.
void work_stretch_adopt(TrackerState& st, int64_t id, int64_t t) {
  session_adopt(st, id, t);
  st.work_since = t;
  st.reminded = false;
  st.kind = "work";
  st.idle_since.reset();
}

}  // namespace

void activity_flush(TrackerState& st) {
  if (st.slot_total >= 1) {
    // On the tick, where no page asks: a minute of the activity chart at most is lost.
    (void)db::execute(db::writes::kActivityAdd, {st.slot, st.slot_active, st.slot_total});
  }
  st.slot_active = 0;
  st.slot_total = 0;
}

namespace {

// With STATE locked: the change that ends the open session and its usage
// row at t; once it is written, session_closed forgets them.
db::SessionChange session_closing(const TrackerState& st, int64_t t) {
  db::SessionChange change;
  change.ending = st.session;
  change.end = t;
  if (st.usage) {
    change.usage = st.usage->first;
    change.usage_end = t < 0 ? 0 : t;
  }
  return change;
}

}  // namespace

void session_closed(TrackerState& st) {
  st.session.reset();
  st.usage.reset();
  activity_flush(st);
  // An undecided idle period stays pending: a late decision still logs it,
  // and trims nothing since its session is no longer the current one.
}

namespace {

// With the choice lock held: ends the break and opens a work row for
// `choice`; true when it did, and the caller emits once the lock is let go.
util::Result<bool> work_resume_chosen(const Choice& choice) {
  std::unique_lock lock(STATE.mutex);
  TrackerState& st = STATE.s;
  if (st.kind != "break") return false;
  const int64_t t = util::now_secs();
  db::SessionChange change = session_closing(st, t);
  change.rows.push_back(work_row(t, choice, "timer"));
  const auto id = session_change_checked(change);
  if (!id) return session_not_written(id.cause());
  session_closed(st);
  work_stretch_adopt(st, *id, t);
  return true;
}

}  // namespace

// Each operation ends the running session and writes the row of the one it
// opens in one transaction before it changes anything else: when the rows
// cannot be written (a full disk, a database that refuses them), the state
// and the running session stay as they were. The choice lock is held from
// the read of the current project until the row naming it is written, and
// let go before the new status goes out: the page event's snapshot and the
// shell's post need none of it.
util::Result<void> work_start(const std::string& source) {
  auto choosing = choice_lock();
  const Choice choice = choice_read();
  std::unique_lock lock(STATE.mutex);
  TrackerState& st = STATE.s;
  if (st.kind == "break") {
    lock.unlock();
    const auto resumed = work_resume_chosen(choice);
    choosing.unlock();
    if (!resumed) return util::Error{resumed.error()};
    if (*resumed) state_emit();
    return {};
  }
  if (st.kind != "idle") return {};
  const int64_t t = util::now_secs();
  db::SessionChange change;
  change.rows.push_back(work_row(t, choice, source.c_str()));
  const auto id = session_change_checked(change);
  if (!id) return session_not_written(id.cause());
  work_stretch_adopt(st, *id, t);
  lock.unlock();
  choosing.unlock();
  state_emit();
  return {};
}

util::Result<void> break_start() {
  auto choosing = choice_lock();
  const Choice choice = choice_read();
  std::unique_lock lock(STATE.mutex);
  TrackerState& st = STATE.s;
  if (st.kind != "work") return {};
  // While the user is away the work ended when the input stopped: the break
  // covers the time away instead of counting it as work, and the idle log
  // says so, as if the user had answered "break".
  const int64_t now = util::now_secs();
  const int64_t t = st.idle_since.value_or(now);
  db::SessionChange change = session_closing(st, t);
  change.rows.push_back({"break", t, std::nullopt, choice.project_id, std::nullopt, "timer"});
  const auto id = session_change_checked(change);
  if (!id) return session_not_written(id.cause());
  if (st.idle_since) {
    idle_log_insert(*st.idle_since, std::max(now, *st.idle_since), "break");
  }
  st.idle_since.reset();
  session_closed(st);
  session_adopt(st, *id, t);
  st.kind = "break";
  lock.unlock();
  choosing.unlock();
  state_emit();
  return {};
}

util::Result<bool> work_resume() {
  auto choosing = choice_lock();
  const auto resumed = work_resume_chosen(choice_read());
  choosing.unlock();
  if (resumed && *resumed) state_emit();
  return resumed;
}

util::Result<void> work_end() {
  std::unique_lock lock(STATE.mutex);
  TrackerState& st = STATE.s;
  if (st.kind == "idle") return {};
  const int64_t t = st.idle_since.value_or(util::now_secs());
  if (auto ended = db::session_change(session_closing(st, t)); !ended)
    return session_not_written(ended.cause());
  session_closed(st);
  st.kind = "idle";
  st.pomo.reset();
  st.idle_since.reset();
  lock.unlock();
  state_emit();
  badges_check();
  return {};
}

void work_end_for_exit() {
  (void)work_end();
}

util::Result<void> toggle() {
  std::string kind;
  {
    std::lock_guard lock(STATE.mutex);
    kind = STATE.s.kind;
  }
  if (kind == "work") return break_start();
  return work_start("timer");
}

util::Result<void> project_assign(std::optional<int64_t> project_id,
                                  std::optional<int64_t> task_id) {
  auto choosing = choice_lock();
  const Choice chosen{project_id, task_id};
  const auto stored = util::settings_update_with(
      [&](util::Settings& s) {
        s.project_id = project_id;
        s.task_id = task_id;
      },
      [&](const util::Settings&) -> util::Result<void> {
        std::lock_guard lock(STATE.mutex);
        TrackerState& st = STATE.s;
        const bool running = st.kind == "work" && st.session;
        if (!running && !chosen.project_id && !chosen.task_id) return {};
        const int64_t t = util::now_secs();
        const bool moves = running && t - st.session_start >= 5;
        // The ids are checked in the transaction that writes the row naming
        // them: a page that still lists a deleted project cannot choose it.
        std::optional<util::Error> refused;
        const auto written = db::transaction([&](db::Transaction& tx) -> util::Result<int64_t> {
          const auto kept = choice_kept(tx, chosen);
          if (!kept) return util::Error{kept.error()};
          if (kept->project_id != chosen.project_id) {
            refused = util::Error{"project.missing"};
          } else if (kept->task_id != chosen.task_id) {
            refused = util::Error{"task.missing"};
          }
          if (refused) return *refused;
          if (!running) return 0;
          if (moves) {
            db::SessionChange change = session_closing(st, t);
            change.usage.reset();  // the app in front goes on in the new session
            change.rows.push_back({"work", t, std::nullopt, project_id, task_id, "timer"});
            return db::session_change(tx, change);
          }
          auto updated = tx.execute(db::writes::kSessionAssign, {*st.session, project_id, task_id});
          if (!updated) return util::Error{updated.error()};
          return 0;
        });
        if (refused) return *refused;
        if (!written) return session_not_written(written.cause());
        if (moves) session_adopt(st, *written, t);
        return {};
      });
  choosing.unlock();
  if (!stored) return util::Error{stored.error()};
  state_emit();
  return {};
}

void data_replaced(TrackerState& st) {
  st.kind = "idle";
  st.session.reset();
  ++st.session_serial;  // a decision about an earlier period trims nothing now
  st.usage.reset();
  st.idle_since.reset();
  st.idle_pending.reset();
  st.pomo.reset();
  st.slot_active = 0;
  st.slot_total = 0;
  st.alive_last = 0;
}

void focus_set(bool on) {
  std::lock_guard lock(STATE.mutex);
  STATE.s.focus = on;
}

}  // namespace tracker
