// Every statement the program writes its rows with, by table, named once:
// the writers run them, and a restore tries them on a backup's database
// before it may become tracker.db (db/check.h), so that a statement changed
// here is the one tried. Parameters from ?1, as each comment says.
#pragma once

#include <string_view>

namespace db::writes {

// --- projects

// uid, name, client, rate, color, created
inline constexpr std::string_view kProjectAdd =
    "INSERT INTO projects(uid, name, client, rate, color, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// id, name, client, rate, color, archived
inline constexpr std::string_view kProjectSave =
    "UPDATE projects SET name=?2, client=?3, rate=?4, color=?5, archived=?6 WHERE id=?1";
// A project's deletion, in this order: its sessions keep their time without
// it or its tasks, its tasks go, then it does. Each takes the project's id.
inline constexpr std::string_view kProjectSessionsUnlink =
    "UPDATE sessions SET project_id = NULL, task_id = NULL WHERE project_id = ?1";
inline constexpr std::string_view kProjectTasksDelete = "DELETE FROM tasks WHERE project_id = ?1";
inline constexpr std::string_view kProjectDelete = "DELETE FROM projects WHERE id = ?1";

// --- tasks

// uid, project id (or NULL), name, created
inline constexpr std::string_view kTaskAdd =
    "INSERT INTO tasks(uid, project_id, name, created) VALUES (?1, ?2, ?3, ?4)";
// id, name (empty keeps the name), done
inline constexpr std::string_view kTaskSave =
    "UPDATE tasks SET name = COALESCE(NULLIF(?2, ''), name), done = ?3 WHERE id = ?1";
// A task's deletion: its sessions keep their time without it, then it goes.
// Each takes the task's id.
inline constexpr std::string_view kTaskSessionsUnlink =
    "UPDATE sessions SET task_id = NULL WHERE task_id = ?1";
inline constexpr std::string_view kTaskDelete = "DELETE FROM tasks WHERE id = ?1";

// --- sessions

// A tracked session: uid, kind, start, end (NULL while it runs), project id,
// task id, source.
inline constexpr std::string_view kSessionOpen =
    "INSERT INTO sessions(uid, kind, start, end, project_id, task_id, source)\n"
    "         VALUES (?1, ?2, ?3, MAX(?3, ?4), ?5, ?6, ?7)";
// id, end
inline constexpr std::string_view kSessionEnd =
    "UPDATE sessions SET end = MAX(start, ?2) WHERE id = ?1";
// The running session moved to another project: id, project id, task id.
inline constexpr std::string_view kSessionAssign =
    "UPDATE sessions SET project_id = ?2, task_id = ?3 WHERE id = ?1";
// id, note
inline constexpr std::string_view kSessionNoteSave = "UPDATE sessions SET note = ?2 WHERE id = ?1";
// A session added by hand: uid, kind, start, end, project id, task id, note.
inline constexpr std::string_view kSessionAdd =
    "INSERT INTO sessions(uid, kind, start, end, project_id, task_id, note, manual, source) VALUES "
    "(?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, 1, 'manual')";
// A session edited: id, kind, start, end, project id, task id, note. Only a
// change of kind or times makes it one added by hand.
inline constexpr std::string_view kSessionSave =
    "UPDATE sessions SET manual = CASE WHEN kind = ?2 AND start = ?3 AND end = ?4 THEN manual ELSE "
    "1 END, "
    "kind=?2, start=?3, end=?4, project_id=?5, task_id=?6, note=?7 WHERE id=?1";
// id
inline constexpr std::string_view kSessionDelete = "DELETE FROM sessions WHERE id = ?1";

// --- app_usage

// start (also its end until it is ended), exe, app, title, site
inline constexpr std::string_view kUsageOpen =
    "INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?1, ?2, ?3, ?4, ?5)";
// id, end
inline constexpr std::string_view kUsageEnd =
    "UPDATE app_usage SET end = MAX(start, ?2) WHERE id = ?1";

// --- the rest

// The minute's activity: slot, active, total.
inline constexpr std::string_view kActivityAdd =
    "INSERT INTO activity(slot, active, total) VALUES (?1, ?2, ?3)\n"
    "         ON CONFLICT(slot) DO UPDATE SET active = active + excluded.active, total = total + "
    "excluded.total";
// start, end, action
inline constexpr std::string_view kIdleLogAdd =
    "INSERT INTO idle_log(start, end, action) VALUES (?1, ?2, ?3)";
// ts, path, monitor, encrypted, blurred, size
inline constexpr std::string_view kShotAdd =
    "INSERT INTO screenshots(ts, path, monitor, encrypted, blurred, size) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6)";
// id
inline constexpr std::string_view kShotDelete = "DELETE FROM screenshots WHERE id = ?1";
// id, earned
inline constexpr std::string_view kBadgeEarn =
    "INSERT OR IGNORE INTO badges(id, earned) VALUES (?1, ?2)";
// The user's rule: name, category.
inline constexpr std::string_view kRuleSave =
    "INSERT INTO app_rules(name, category) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET "
    "category = "
    "excluded.category";
// A default rule, kept when the user has one of that name: name, category.
inline constexpr std::string_view kRuleDefault =
    "INSERT OR IGNORE INTO app_rules(name, category) VALUES (?1, ?2)";
// key, value
inline constexpr std::string_view kKvSet =
    "INSERT INTO kv(k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v";
// One more pomodoro finished; no parameters.
inline constexpr std::string_view kPomodoroCount =
    "INSERT INTO kv(k, v) VALUES ('pomos', '1') ON CONFLICT(k) DO UPDATE SET v = CAST(v AS "
    "INTEGER) + 1";

}  // namespace db::writes
