// The lock over the current project and task, and their check against the tables.
#include "tracker/choice.h"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "util/settings/settings.h"

namespace tracker {
namespace {

ChoiceMutex choice_mutex;

std::mutex hook_mutex;
std::function<void()> choice_read_hook;

// One row: whether the project's row exists, and whether the task's does
// inside the project (NULL: a task of no project).
constexpr std::string_view kChoiceRows =
    "SELECT EXISTS(SELECT 1 FROM projects WHERE id = ?1), "
    "EXISTS(SELECT 1 FROM tasks WHERE id = ?2 AND project_id IS ?1)";

db::Params choice_params(const Choice& choice) {
  return {choice.project_id, choice.task_id};
}

std::pair<bool, bool> rows_found(const db::Row& row) {
  return {row.i64(0) != 0, row.i64(1) != 0};
}

}  // namespace

std::unique_lock<ChoiceMutex> choice_lock() {
  return std::unique_lock(choice_mutex);
}

Choice choice_kept(const Choice& choice, bool project_row, bool task_row) {
  Choice kept = choice;
  if (kept.project_id && !project_row) kept = Choice{};
  if (kept.task_id && !task_row) kept.task_id.reset();
  return kept;
}

util::Result<Choice> choice_kept(db::Transaction& tx, const Choice& choice) {
  if (!choice.project_id && !choice.task_id) return choice;
  auto found = tx.rows(kChoiceRows, choice_params(choice), rows_found);
  if (!found) return util::Error{found.error()};
  if (found->size() != 1) return util::Error{"the current project could not be read"};
  return choice_kept(choice, found->front().first, found->front().second);
}

namespace {

// The choice settings.json holds, and the same checked against the tables
// (nothing when they could not be read).
struct StoredChoice {
  Choice stored;
  std::optional<Choice> kept;
};

StoredChoice stored_choice() {
  const util::Settings settings = util::settings_get();
  StoredChoice choice{{settings.project_id, settings.task_id}, std::nullopt};
  if (!choice.stored.project_id && !choice.stored.task_id) {
    choice.kept = choice.stored;
    return choice;
  }
  const auto found = db::query_rows(kChoiceRows, choice_params(choice.stored), rows_found);
  if (found.size() == 1)
    choice.kept = choice_kept(choice.stored, found.front().first, found.front().second);
  return choice;
}

}  // namespace

Choice choice_read() {
  const StoredChoice read = stored_choice();
  // A read that fails keeps the choice as stored: the writer checks it again
  // in the transaction that writes its rows.
  const Choice choice = read.kept.value_or(read.stored);
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = choice_read_hook;
  }
  if (hook) hook();
  return choice;
}

util::Result<void> choice_reconcile() {
  const auto choosing = choice_lock();
  const StoredChoice read = stored_choice();
  if (!read.kept) return util::Error{"the projects and tasks could not be read"};
  const Choice kept = *read.kept;
  if (kept.project_id == read.stored.project_id && kept.task_id == read.stored.task_id) return {};
  auto stored = util::settings_update([&](util::Settings& s) {
    s.project_id = kept.project_id;
    s.task_id = kept.task_id;
  });
  if (!stored) return util::Error{stored.error()};
  return {};
}

void choice_read_hook_set(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  choice_read_hook = std::move(hook);
}

db::Written<int64_t> session_change_checked(const db::SessionChange& change) {
  return db::transaction([&](db::Transaction& tx) -> util::Result<int64_t> {
    db::SessionChange checked = change;
    for (db::NewSession& row : checked.rows) {
      const auto kept = choice_kept(tx, Choice{row.project_id, row.task_id});
      if (!kept) return util::Error{kept.error()};
      row.project_id = kept->project_id;
      row.task_id = kept->task_id;
    }
    return db::session_change(tx, checked);
  });
}

}  // namespace tracker
