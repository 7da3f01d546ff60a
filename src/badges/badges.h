// The fourteen achievements: evaluated against the whole history, stored in
// the badges table once earned, never taken back.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace badges {

// Badge ids in their fixed order of evaluation (and of the goals page).
extern const std::array<std::string_view, 14> BADGE_IDS;

// Evaluates every badge and stores the newly earned ones. Returns the ids that
// this call stored, in table order: the caller raises one notice per id (see
// badge_notice) after it has released its own locks. An id already stored is
// not returned again, even by a check running at the same time.
std::vector<std::string> badges_check();

// The notice for a newly earned badge: {"kind": "badge", "data": {"id": id}}.
nlohmann::json badge_notice(std::string_view id);

// Completed pomodoro focus phases: kv "pomos", 0 when missing or not a number.
int64_t pomos();

}  // namespace badges
