/*
 * Lists every id that names no row: each session whose project or task id has no matching row,
 * then the current project and task from the settings held in memory. The second entry point first
 * does what a start does (it reloads the settings, reopens the shared connection and runs the
 * choice's reconciling) and then lists the same things.
 */
#include "support/references.h"

#include <cstdint>
#include <optional>

#include "db/connection.h"
#include "db/query.h"
#include "tracker/state.h"
#include "util/settings/settings.h"

namespace testing_support {
namespace {

// The table name is joined into the SQL text, so callers pass only literal names. The id is bound
// as ?1, and COUNT(*) is 0 when there is no such row.
bool row_exists(const char* table, int64_t id) {
  return db::query_i64(std::string("SELECT COUNT(*) FROM ") + table + " WHERE id = ?1", {id}) != 0;
}

}  // namespace

std::vector<std::string> names_without_rows() {
  std::vector<std::string> found;
  // A NULL id is never counted as missing. A session is listed once, even when both ids lack rows,
  // and the ORDER BY keeps the lines in a stable order, such as "session 4 names project 9, task
  // none".
  const auto named = db::query_rows(
      "SELECT s.id, s.project_id, s.task_id FROM sessions s WHERE (s.project_id IS NOT NULL AND "
      "NOT EXISTS "
      "(SELECT 1 FROM projects p WHERE p.id = s.project_id)) OR (s.task_id IS NOT NULL AND NOT "
      "EXISTS (SELECT 1 "
      "FROM tasks t WHERE t.id = s.task_id)) ORDER BY s.id",
      {}, [](const db::Row& row) {
        return "session " + std::to_string(row.i64(0)) + " names project " +
               (row.opt_i64(1) ? std::to_string(row.i64(1)) : "none") + ", task " +
               (row.opt_i64(2) ? std::to_string(row.i64(2)) : "none");
      });
  found.insert(found.end(), named.begin(), named.end());
  // A copy is taken, so both checks read the same project and task ids.
  const util::Settings settings = util::settings_get();
  if (settings.project_id && !row_exists("projects", *settings.project_id)) {
    found.push_back("the current project " + std::to_string(*settings.project_id));
  }
  if (settings.task_id && !row_exists("tasks", *settings.task_id)) {
    found.push_back("the current task " + std::to_string(*settings.task_id));
  }
  return found;
}

std::vector<std::string> names_without_rows_after_a_start() {
  // The result of the reconciling is dropped: only what it leaves in the rows and settings is
  // checked.
  util::settings_reset();
  db::connection_reopen();
  (void)tracker::choice_reconcile();
  return names_without_rows();
}

}  // namespace testing_support
