// The user's settings: one record of 52 keys, shared behind a reader-writer
// lock and stored as settings.json in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

// Field order is the order of the keys in settings.json and of a positional array.
struct Settings {
  std::string theme = "light";
  std::string lang;
  uint32_t idle_min = 5;
  std::string idle_mode = "ask";
  uint32_t work_reminder_min = 90;
  bool eye_care = false;
  uint32_t eye_every_min = 20;
  bool sound = true;
  bool app_tracking = true;
  bool activity_tracking = true;
  bool shots_enabled = false;
  uint32_t shots_interval_sec = 600;
  bool shots_random = true;
  bool shots_blur = false;
  bool shots_all_monitors = true;
  uint8_t shots_quality = 60;
  std::string shots_folder;  // default: documents folder / "Screenshots"
  uint32_t shots_keep_days = 30;
  uint32_t shots_max_mb = 2000;
  bool shots_encrypt = false;
  std::string vault_pub;
  std::string vault_secret;
  bool protect_settings = false;
  uint32_t daily_goal_min = 360;
  uint32_t pomo_focus = 25;
  uint32_t pomo_short = 5;
  uint32_t pomo_long = 15;
  uint32_t pomo_rounds = 4;
  bool distraction_alert = true;
  bool schedule_enabled = false;
  std::string schedule_start = "09:00";
  std::string schedule_end = "18:00";
  std::vector<uint8_t> schedule_days = {1, 2, 3, 4, 5};
  bool overtime_alert = true;
  bool autostart = false;
  bool start_minimized = true;
  bool auto_start_work = false;
  bool close_to_tray = true;
  bool hotkeys = true;
  std::string hk_toggle = "Ctrl+Alt+S";
  std::string hk_end = "Ctrl+Alt+E";
  std::string hk_mini = "Ctrl+Alt+M";
  bool mini_visible = false;
  std::optional<int32_t> mini_x;
  std::optional<int32_t> mini_y;
  std::string currency = "$";
  std::string auto_report = "off";
  std::string reports_folder;  // default: documents folder / "Reports"
  std::string last_report;
  std::string your_name;
  std::optional<int64_t> project_id;
  std::optional<int64_t> task_id;

  bool operator==(const Settings&) const = default;
};

// The 52 keys in declaration order.
const std::vector<std::string_view>& settings_keys();

Settings settings_default();
Settings settings_clone(const Settings& record);

// The strict file reader: the whole file is rejected on any fault.
Result<Settings> settings_parse(std::string_view bytes);

// The exact file text: two-space indent, keys in declaration order, no final line break.
std::string settings_json(const Settings& record);

// All 52 keys as a JSON object (members sorted by name).
nlohmann::json settings_value(const Settings& record);

// The same rules as settings_parse, applied to a JSON value.
Result<Settings> settings_from_value(const nlohmann::json& value);

// Loads settings.json (defaults when missing or unreadable). An unparsable
// file is copied beside itself (see settings_problem) and otherwise left as it is.
Settings settings_init();

// The settings file that the latest load rejected: the reader's message and
// where a copy of it was kept (empty when it could not be copied).
struct SettingsProblem {
  std::filesystem::path path;
  std::string message;
  std::filesystem::path kept_as;
};
std::optional<SettingsProblem> settings_problem();

// A copy of the shared record (created by settings_init on first use).
Settings settings_get();

// Runs `read` on the shared record under the read lock. `read` may take the
// locks that come after the settings' (the tracker's, the database's), and
// must not read or change the settings through this module.
void settings_read(const std::function<void(const Settings&)>& read);

// The writer: applies `change` to the current record and saves the result (a
// private temporary beside settings.json, fsync'd, renamed over it). The change
// becomes the shared record only once settings.json holds it, so that the
// pages never show a setting the next start would not read back; when the
// save fails the record stays as it was and the error comes back, as
// "settings.json: " and the system's reason. Writers take turns, so the file
// always ends up holding the newest record.
[[nodiscard]] Result<Settings> settings_update(const std::function<void(Settings&)>& change);

// For a change that must land together with a database transaction (the
// current project and the rows that name it): in the writers' turn, the
// changed record is staged (see SettingsTurn::stage), then `between` runs (the
// transaction); only when it succeeds does the staged file go into place by a
// rename, a step that needs no room, and the record become the shared one.
// When the staging fails, `between` does not run; when `between` fails, the
// staged file goes and its error is the answer. A change that leaves the
// record as it is writes no file and answers what `between` answers. Should
// the rename itself fail after `between` succeeded, the file is written
// again as settings_update writes it; when that fails too, the shared record
// still follows the transaction, which cannot go back (the next save writes
// the file), and the error is the answer.
[[nodiscard]] Result<Settings> settings_update_with(
    const std::function<void(Settings&)>& change,
    const std::function<Result<void>(const Settings& next)>& between);

// A new settings.json written beside the live one and synced, waiting to be
// renamed into place. Its identity tells a start-up after a crash whether it
// went in; `kept_before` says the file it replaces also has its second name
// (settings.json.before-restore) until the turn drops it.
struct SettingsStaged {
  std::filesystem::path path;
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool kept_before = false;
};

namespace settings_detail {
class Writers;
}

// One writer's turn at settings.json, for a change whose file must land
// together with other files (a restore, and a start that finishes one cut
// short). Only the writers make one and hand it to their callback, so the
// steps below never run beside another save. Errors as settings_update's.
class SettingsTurn {
 public:
  SettingsTurn(const SettingsTurn&) = delete;
  SettingsTurn& operator=(const SettingsTurn&) = delete;

  // Writes the record under a private name beside settings.json and syncs
  // it, and keeps an unreadable settings.json first (the steps that need
  // room); with `keep_previous`, the settings.json in place gets its second
  // name as well, so that it can go back by a rename. Nothing is left behind
  // on failure.
  [[nodiscard]] Result<SettingsStaged> stage(const Settings& record, bool keep_previous = false);
  // Renames the staged file over settings.json and syncs the folder.
  [[nodiscard]] Result<void> install(const SettingsStaged& staged);
  // Removes the staged file (and the second name it made) when it is not to go in.
  void discard(const SettingsStaged& staged);
  // The settings.json that a staged file with `kept_before` replaced, back in
  // place by a rename (or none, when there was none).
  [[nodiscard]] Result<void> put_back(bool kept_before);
  // Removes the second name: once the change it could undo is done, the old
  // file (the old vault's keys with it) goes.
  void previous_drop();
  // Whether settings.json is the file of this identity (a staged one, say).
  bool holds(uint64_t dev, uint64_t ino) const;
  // Renames a file written beside settings.json over it; an unreadable
  // settings.json is kept first, as by every save. On failure the written
  // file stays where it is, for a later turn to try again, and so does an
  // unreadable settings.json that could not be kept.
  [[nodiscard]] Result<void> install_written(const std::filesystem::path& written);

 private:
  friend class settings_detail::Writers;
  SettingsTurn() = default;
};

// The writer for a change that lands together with other files (a restore):
// in the writers' turn, `commit` gets the turn and a copy of the current
// record, puts the settings file in place itself (stage, then install) and
// returns the record to adopt, which becomes the shared one under the write
// lock; readers are not held up meanwhile. On an error the shared record
// stays as it was.
[[nodiscard]] Result<Settings> settings_commit(
    const std::function<Result<Settings>(SettingsTurn& turn, const Settings& current)>& commit);

// At start, before settings.json is read: the temporaries of saves cut short
// and the fixed name earlier versions saved under (they may hold the vault's
// keys) go; the second name stays for the restore's undo to decide.
void settings_leftovers_clean();

// Registers settings.json and its second name as live files (they are read back
// at start: no file the user chooses takes their place); the start-up calls it.
void settings_live_files_register();

// Re-reads settings.json as at first use (a start that finished a restore cut
// short, and tests).
void settings_reset();

// Tests: runs in every writer before it takes its turn, with no lock held, so
// that a test can hold one writer there while another passes.
void settings_set_save_gate(std::function<void()> gate);

}  // namespace util
