// The field table of Settings: each key with the member that holds it, so the
// reader, the writers and the JSON view share one list.
#pragma once

#include <array>
#include <string_view>
#include <variant>

#include "util/settings/settings.h"

namespace util::settings_detail {

using Member = std::variant<std::string Settings::*, uint32_t Settings::*, uint8_t Settings::*, bool Settings::*,
                            std::optional<int32_t> Settings::*, std::optional<int64_t> Settings::*,
                            std::vector<uint8_t> Settings::*>;

struct Field {
  std::string_view key;
  Member member;
};

#define HL_FIELD(name) Field{#name, &Settings::name}
inline const std::array<Field, 52> kFields = {
    HL_FIELD(theme), HL_FIELD(lang), HL_FIELD(idle_min), HL_FIELD(idle_mode), HL_FIELD(work_reminder_min),
    HL_FIELD(eye_care), HL_FIELD(eye_every_min), HL_FIELD(sound), HL_FIELD(app_tracking),
    HL_FIELD(activity_tracking), HL_FIELD(shots_enabled), HL_FIELD(shots_interval_sec), HL_FIELD(shots_random),
    HL_FIELD(shots_blur), HL_FIELD(shots_all_monitors), HL_FIELD(shots_quality), HL_FIELD(shots_folder),
    HL_FIELD(shots_keep_days), HL_FIELD(shots_max_mb), HL_FIELD(shots_encrypt), HL_FIELD(vault_pub),
    HL_FIELD(vault_secret), HL_FIELD(protect_settings), HL_FIELD(daily_goal_min), HL_FIELD(pomo_focus),
    HL_FIELD(pomo_short), HL_FIELD(pomo_long), HL_FIELD(pomo_rounds), HL_FIELD(distraction_alert),
    HL_FIELD(schedule_enabled), HL_FIELD(schedule_start), HL_FIELD(schedule_end), HL_FIELD(schedule_days),
    HL_FIELD(overtime_alert), HL_FIELD(autostart), HL_FIELD(start_minimized), HL_FIELD(auto_start_work),
    HL_FIELD(close_to_tray), HL_FIELD(hotkeys), HL_FIELD(hk_toggle), HL_FIELD(hk_end), HL_FIELD(hk_mini),
    HL_FIELD(mini_visible), HL_FIELD(mini_x), HL_FIELD(mini_y), HL_FIELD(currency), HL_FIELD(auto_report),
    HL_FIELD(reports_folder), HL_FIELD(last_report), HL_FIELD(your_name), HL_FIELD(project_id),
    HL_FIELD(task_id),
};
#undef HL_FIELD

}  // namespace util::settings_detail
