#include "app/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <sstream>

#include "db/connection.h"
#include "tracker/state.h"
#include "util/clock.h"
#include "util/files/descriptors.h"
#include "util/files/live_files.h"
#include "util/files/temporaries.h"
#include "util/files/whole_file.h"
#include "util/paths.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::atomic<int64_t> check_budget_ms{60'000};

// Held by a restore while it replaces the data, shared by readers of one
// state (restore_kept_out).
std::shared_mutex replacing;

std::mutex hook_mutex;
std::function<void(std::string_view)> step_hook;

void step(std::string_view name) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = step_hook;
  }
  if (hook) hook(name);
}

// --- The checks.

// The budget is read at each look, so that a test can end it between steps.
bool past_budget(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() >=
         start + std::chrono::milliseconds(check_budget_ms.load());
}

// The database's words for a database that is not ours are the page's.
util::Error check_failed(const std::string& error) {
  return util::Error{error == db::kUnfit ? std::string(kBackupBadFile) : error};
}

// --- The swap.

// Marks a swap in progress: which staged database (by name and identity) and
// which staged settings file belong together.
constexpr const char* kMarkerName = "restore.pending";
fs::path marker_path() {
  return util::data_dir() / kMarkerName;
}

void sync_folder(const fs::path& folder) {
  util::folder_sync(folder);
}

// Written whole and renamed into place, so that it is either absent or complete.
util::Result<void> marker_write(const nlohmann::json& marker) {
  const fs::path path = marker_path();
  auto temp = util::create_temporary(path);
  if (!temp) return util::Error{temp.error()};
  if (auto written = util::write_temporary(*temp, marker.dump()); !written) return written;
  return util::commit_temporary(std::move(*temp), path);
}

void marker_remove() {
  ::unlink(marker_path().c_str());
  sync_folder(marker_path().parent_path());
}

// Whether the file at path is the one with this identity.
bool same_file(const fs::path& path, uint64_t dev, uint64_t ino) {
  struct stat st {};
  return ino != 0 && ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_ino) == ino &&
         static_cast<uint64_t>(st.st_dev) == dev;
}

// Earlier versions staged a restore's files under mkstemp's names: the
// settings (with the vault's keys) as "settings.json.restore-" and six
// letters or digits, the database as "tracker.db.restore-" and six, SQLite's
// files beside it. A person may type such a name ("settings.json.restore-
// backup"), so only the names the restore's marker recorded go, and the
// database's only beside a database in place.
void earlier_staged_remove(const nlohmann::json& marker) {
  const fs::path data = util::data_dir();
  const auto recorded = [&](const char* key) {
    const auto it = marker.find(key);
    return it != marker.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string settings = recorded("settings");
  if (util::is_mkstemp_name(settings, "settings.json.restore-")) {
    ::unlink((data / settings).c_str());
  }
  const std::string database = recorded("db");
  std::error_code ec;
  if (util::is_mkstemp_name(database, "tracker.db.restore-") && fs::exists(db::file_path(), ec)) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      ::unlink((data / (database + suffix)).c_str());
    }
  }
}

// At start: a swap cut short is finished or undone, as far as the database
// got. The database decides: once the restored database is in place and the
// one it replaced is gone, its settings are in place too (they went in
// before it; an earlier version put them in after it, from the staged
// file). While the replaced database still lies aside (a swap cut short
// before it dropped it, or whose undo could not put it back), it goes back,
// and settings that the restore already put in place go back too. Answers
// whether the restore is finished (its marker gone): until then, what it
// left aside stays. Whether the settings are to be read again comes back in
// `reread`.
bool swap_cut_short_finish_in(util::SettingsTurn& turn, bool& reread) {
  const fs::path data = util::data_dir();
  const fs::path marker = marker_path();
  std::error_code ec;
  if (fs::exists(marker, ec)) {
    std::ifstream in(marker);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_object()) parsed = nlohmann::json::object();
    const bool swapped = same_file(db::file_path(), parsed.value("dev", uint64_t{0}),
                                   parsed.value("ino", uint64_t{0})) &&
                         !db::replaced_database_kept();
    // Data that cannot go back yet keeps the marker: the next start tries again.
    if (!swapped && !db::replaced_database_put_back()) return false;
    const std::string staged = parsed.value("settings", std::string());
    bool settings_follow = true;
    if (swapped && !staged.empty() && staged.find('/') == std::string::npos &&
        fs::exists(data / staged, ec)) {
      settings_follow = turn.install_written(data / staged).ok();
    } else if (!swapped && turn.holds(parsed.value("settings_dev", uint64_t{0}),
                                      parsed.value("settings_ino", uint64_t{0}))) {
      settings_follow = turn.put_back(parsed.value("settings_kept_before", false)).ok();
    }
    // Settings that did not follow the database keep the marker and their
    // second name: the next start tries again, rather than leave a mix.
    if (!settings_follow) return false;
    reread = true;
    earlier_staged_remove(parsed);
    fs::remove(marker, ec);
    sync_folder(data);
  }
  // The settings' second name is needed no longer, whatever the marker said.
  turn.previous_drop();
  return true;
}

// In a turn of the settings' writers, as every step on settings.json.
bool swap_cut_short_finish() {
  bool reread = false;
  bool finished = false;
  // The turn itself always answers ok (it adopts the record unchanged); what
  // the finish did comes back in `finished`, which keeps the marker when false.
  (void)util::settings_commit(
      [&](util::SettingsTurn& turn, const util::Settings& current) -> util::Result<util::Settings> {
        finished = swap_cut_short_finish_in(turn, reread);
        return current;
      });
  if (reread) util::settings_reset();
  return finished;
}

}  // namespace

void restore_step(std::string_view name) {
  step(name);
}

util::Result<void> restored_database_check(db::CheckConnection& db) {
  // A hostile file can make any statement slow; none may hold the restore for long.
  const auto start = std::chrono::steady_clock::now();
  db.deadline_set([start] { return past_budget(start); });
  if (auto sound = db::sound_and_ours(db); !sound) return check_failed(sound.error());
  step("checked");

  // Then as the start-up leaves it: missing tables made, what ran closed;
  // before that, the writes the program will make tried on it.
  const int64_t now = util::now_secs();
  if (auto dropped = db::planner_statistics_drop(db); !dropped)
    return check_failed(dropped.error());
  if (auto created = db::missing_tables_create(db); !created) return check_failed(created.error());
  if (auto tried = db::program_writes_tried(db, now); !tried) return check_failed(tried.error());
  step("tried");
  if (auto closed = db::restored_sessions_close(db, now); !closed)
    return check_failed(closed.error());
  return {};
}

util::Result<RestoredSettings> restore_commit(const fs::path& database,
                                              const std::optional<util::Settings>& settings) {
  // One swap at a time: the marker has one name.
  static std::mutex one_at_a_time;
  std::lock_guard serial(one_at_a_time);
  // An earlier restore whose undo waits for the next start: its marker says
  // what goes back, and stays as it is.
  if (db::replaced_database_kept()) return util::Error{std::string(db::kReplacedKept)};

  struct stat st {};
  if (::stat(database.c_str(), &st) != 0) return util::file_error(database, errno);
  RestoredSettings out;
  // The current project's lock first (no session row may name a project
  // read before the swap), then the settings' turn, then the tracker's, then
  // the database's: the order every reader keeps. Operations that wait here
  // see the restored settings and database together; readers of the
  // settings alone see the settings before the restore until it is done,
  // and a backup waits (restore_kept_out).
  const auto choosing = tracker::choice_lock();
  std::unique_lock replacing_data(replacing);
  auto stored = util::settings_commit(
      [&](util::SettingsTurn& turn, const util::Settings& current) -> util::Result<util::Settings> {
        out.previous = current;
        util::Settings next = current;
        std::optional<util::SettingsStaged> staged;
        if (settings) {
          next = *settings;
          // The mini window stays where it is on this screen.
          next.mini_x = current.mini_x;
          next.mini_y = current.mini_y;
          step("staging");
          // The settings.json in place keeps a second name until the database
          // has been swapped too, so that either can be put back by a rename.
          auto stage = turn.stage(next, /*keep_previous=*/true);
          if (!stage) return util::Error{stage.error()};
          staged = *stage;
        }
        auto drop_staged = [&] {
          if (staged) turn.discard(*staged);
        };
        nlohmann::json marker = {{"db", database.filename().string()},
                                 {"dev", static_cast<uint64_t>(st.st_dev)},
                                 {"ino", static_cast<uint64_t>(st.st_ino)},
                                 {"settings", staged ? staged->path.filename().string() : ""}};
        if (staged) {
          marker["settings_dev"] = staged->dev;
          marker["settings_ino"] = staged->ino;
          marker["settings_kept_before"] = staged->kept_before;
        }
        if (auto marked = marker_write(marker); !marked) {
          drop_staged();
          return util::Error{marked.error()};
        }
        step("staged");
        // The settings first, while everything can still go back by a rename.
        // The database's swap decides.
        if (staged) {
          if (auto installed = turn.install(*staged); !installed) {
            drop_staged();
            marker_remove();
            return util::Error{installed.error()};
          }
        }
        step("settings");
        {
          std::lock_guard tracker_lock(tracker::STATE.mutex);
          if (auto replaced = db::CONNECTION.replace_file(database); !replaced) {
            if (staged) {
              if (auto back = turn.put_back(staged->kept_before); !back) {
                // The marker stays: the next start puts the old settings back.
                return util::Error{back.error() +
                                   " (the backup was not restored: " + replaced.error() +
                                   "; the next start puts the previous settings back)"};
              }
            }
            // The old database kept aside, not back in place: the marker stays
            // with it, and the next start puts it back.
            if (!db::replaced_database_kept()) marker_remove();
            return util::Error{replaced.error()};
          }
          tracker::data_replaced(tracker::STATE.s);
          step("swapped");
        }
        turn.previous_drop();
        step("installed");
        marker_remove();
        return next;
      });
  if (!stored) return util::Error{stored.error()};
  out.stored = stored.value();
  return out;
}

void restore_kept_out(const std::function<void()>& read) {
  std::shared_lock kept_out(replacing);
  read();
}

void restore_leftovers_finish() {
  const fs::path marker = marker_path();
  std::error_code ec;
  if (swap_cut_short_finish()) db::restore_leftovers_clean();
  util::temporaries_clean(marker);
  util::temporaries_clean(db::file_path());
  util::settings_leftovers_clean();
  // The fixed name earlier versions wrote the marker under.
  fs::remove(fs::path(marker.string() + ".tmp"), ec);
}

void restore_live_files_register() {
  util::live_file_register(kMarkerName);
}

void restore_check_budget_set(std::chrono::milliseconds budget) {
  check_budget_ms = budget.count();
}

void restore_step_hook_set(std::function<void(std::string_view step)> hook) {
  std::lock_guard lock(hook_mutex);
  step_hook = std::move(hook);
}

}  // namespace app
