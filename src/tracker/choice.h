// The current project and task checked against the tables: ids are reused (a
// deleted project's id goes to the next one made), so an id kept in the
// settings whose row is gone would bill its hours to whatever is made next.
#pragma once

#include "db/query.h"
#include "tracker/state.h"
#include "util/result.h"

namespace tracker {

// The choice with each id that names no row dropped: a gone project takes
// its task with it, and a task that is gone or belongs to another project
// (or to one while the choice names none) is no task.
Choice choice_kept(const Choice& choice, bool project_row, bool task_row);

// The same, read with the transaction that writes the rows naming it, so
// that no delete can come between; a read that fails is the answer.
util::Result<Choice> choice_kept(db::Transaction& tx, const Choice& choice);

// Writes the change in one transaction in which every new row's project and
// task are checked against the tables first: an id whose row is gone is
// written as none.
db::Written<int64_t> session_change_checked(const db::SessionChange& change);

}  // namespace tracker
