// Session rows for a test's history, written the way the tracker writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/query.h"
#include "support/must.h"

namespace testing_support {

// Inserts one session (open when `end` is nothing) through db::session_change;
// the row's id, or a failed test.
inline int64_t session_add(std::string_view kind, int64_t start, std::optional<int64_t> end,
                           std::optional<int64_t> project_id = std::nullopt,
                           std::optional<int64_t> task_id = std::nullopt, std::string_view source = "timer") {
  db::SessionChange change;
  change.rows.push_back({kind, start, end, project_id, task_id, source});
  return must(db::session_change(change));
}

}  // namespace testing_support
