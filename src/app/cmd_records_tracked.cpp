// Removing projects and tasks, and the sessions a user edits by hand: the
// changes that touch the current project, task or status.
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/members.h"
#include "db/query.h"
#include "db/writes.h"
#include "tracker/snapshot.h"
#include "tracker/state.h"
#include "util/clock.h"
#include "util/limits.h"
#include "util/settings/settings.h"
#include "util/text.h"

namespace app {

using nlohmann::json;

namespace {

bool running(int64_t id) {
  return db::query_i64("SELECT COUNT(*) FROM sessions WHERE id = ?1 AND end IS NULL", {id}) >= 1;
}

// Removes a project or a task and, with it, the current choice that names it:
// ids are reused, so a current id that outlived its row would bill the next
// hours to whatever is created next. The rows change in one transaction, the
// running session's among them (the delete unlinks it, so it stays one row).
// The choice is decided and changed under the choice lock, so that no
// session row can name the id between the decision and the delete. The new
// settings.json is written before the transaction and renamed into place
// after its COMMIT, a step that needs no room: the choice and the rows go
// together, also on a full disk.
util::Result<void> delete_with_choice(
    const std::vector<std::pair<std::string_view, db::Params>>& statements,
    const std::function<bool(const util::Settings&)>& names_it,
    const std::function<void(util::Settings&)>& clear) {
  auto choosing = tracker::choice_lock();
  bool cleared = false;
  const auto stored = util::settings_update_with(
      [&](util::Settings& s) {
        cleared = names_it(s);
        if (cleared) clear(s);
      },
      [&](const util::Settings&) -> util::Result<void> {
        if (auto deleted = db::execute_all(statements); !deleted) return write_refused(deleted);
        return {};
      });
  // The new status goes out once the lock is let go. Even a failed rename
  // after the COMMIT leaves the choice cleared in memory.
  choosing.unlock();
  if (cleared) tracker::state_emit();
  if (!stored) return util::Error{stored.error()};
  return {};
}

}  // namespace

Answer cmd_project_delete(Args& a) {
  const int64_t id = a.i64("id");
  if (!a.ok()) return rejected(a);
  auto r = delete_with_choice(
      {{db::writes::kProjectSessionsUnlink, {id}},
       {db::writes::kProjectTasksDelete, {id}},
       {db::writes::kProjectDelete, {id}}},
      [id](const util::Settings& s) { return s.project_id == id; },
      [](util::Settings& s) {
        s.project_id.reset();
        s.task_id.reset();
      });
  if (!r) return util::Error{r.error()};
  return json(nullptr);
}

Answer cmd_task_delete(Args& a) {
  const int64_t id = a.i64("id");
  if (!a.ok()) return rejected(a);
  // The current project stays.
  auto r = delete_with_choice(
      {{db::writes::kTaskSessionsUnlink, {id}}, {db::writes::kTaskDelete, {id}}},
      [id](const util::Settings& s) { return s.task_id == id; },
      [](util::Settings& s) { s.task_id.reset(); });
  if (!r) return util::Error{r.error()};
  return json(nullptr);
}

Answer cmd_session_save(Args& a) {
  const json given = a.value("s");
  if (!a.ok()) return rejected(a);
  const Members m(given);
  const auto id = m.integer("id");
  const std::string note = util::first_scalars(m.text("note"), util::kNoteScalars);

  if (id && !m.integer("start")) {
    // Only the note changes, the running session's included.
    auto r = db::execute(db::writes::kSessionNoteSave, {*id, note});
    if (!r) return write_refused(r);
    tracker::state_emit();
    return json(*id);
  }

  const auto* kind_member = m.raw("kind");
  const std::string kind = kind_member != nullptr && *kind_member == "break" ? "break" : "work";
  const auto start = m.integer("start");
  if (!start) return util::Error{"session.time"};
  const auto end = m.integer("end");
  if (!end) return util::Error{"session.time"};
  // The length in unsigned arithmetic: exact once end > start, however far apart.
  if (*end <= *start || static_cast<uint64_t>(*end) - static_cast<uint64_t>(*start) > 86400) {
    return util::Error{"session.time"};
  }
  if (*end > util::now_secs() + 60) return util::Error{"session.future"};
  const auto project_id = m.integer("project_id");
  const auto task_id = m.integer("task_id");
  if (auto missing = record_links_missing(project_id, task_id)) return *missing;

  if (id) {
    if (running(*id)) return util::Error{"session.running"};
    // Only a change of kind or times makes a tracked row one "added by hand"; a new
    // project, task or note alone leaves it as it was recorded.
    auto r =
        db::execute(db::writes::kSessionSave, {*id, kind, *start, *end, project_id, task_id, note});
    if (!r) return write_refused(r);
    tracker::state_emit();
    return json(*id);
  }
  auto r = db::insert(db::writes::kSessionAdd,
                      {db::uid_new(), kind, *start, *end, project_id, task_id, note});
  tracker::state_emit();
  if (!r) return write_refused(r);
  return json(*r);
}

Answer cmd_session_delete(Args& a) {
  const int64_t id = a.i64("id");
  if (!a.ok()) return rejected(a);
  if (running(id)) return util::Error{"session.running"};
  auto r = db::execute(db::writes::kSessionDelete, {id});
  if (!r) return write_refused(r);
  tracker::state_emit();
  return json(nullptr);
}

}  // namespace app
