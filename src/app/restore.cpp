#include "app/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "tracker/state.h"
#include "util/files.h"
#include "util/clock.h"
#include "util/paths.h"

namespace app {
namespace {

// The marker is read at start: a file the user chose in its place would be taken for a restore cut short.
[[maybe_unused]] const bool kMarkerNamed = util::live_file_name("restore.pending");

namespace fs = std::filesystem;

std::atomic<int64_t> check_budget_ms{60'000};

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
  return std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(check_budget_ms.load());
}

// The database's words for a database that is not ours are the page's.
util::Error check_failed(const std::string& error) {
  return util::Error{error == db::kUnfit ? std::string(kBackupBadFile) : error};
}

// --- The swap.

// Marks a swap in progress: which staged database (by name and identity) and
// which staged settings file belong together.
fs::path marker_path() { return util::data_dir() / "restore.pending"; }

void sync_folder(const fs::path& folder) { util::folder_sync(folder); }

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

// A private new file beside settings.json holding the record, put in place
// later by settings_file_install.
util::Result<fs::path> settings_stage(const util::Settings& record) {
  auto temp = util::create_temporary(util::data_dir() / "settings.json");
  if (!temp) return util::Error{temp.error()};
  if (auto written = util::write_temporary(*temp, util::settings_json(record)); !written) {
    return util::Error{written.error()};
  }
  if (auto synced = util::sync_temporary(*temp); !synced) return util::Error{synced.error()};
  return temp->keep();
}

void remove_prefixed(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
  }
}

}  // namespace

void restore_step(std::string_view name) { step(name); }

util::Result<void> restored_database_check(db::CheckConnection& db) {
  // A hostile file can make any statement slow; none may hold the restore for long.
  const auto start = std::chrono::steady_clock::now();
  db.deadline_set([start] { return past_budget(start); });
  if (auto sound = db::sound_and_ours(db); !sound) return check_failed(sound.error());
  step("checked");

  // Then as the start-up leaves it: missing tables made, what ran closed;
  // before that, the writes the program will make tried on it.
  const int64_t now = util::now_secs();
  if (auto created = db::missing_tables_create(db); !created) return check_failed(created.error());
  if (auto taken = db::writes_taken(db, now); !taken) return check_failed(taken.error());
  if (auto closed = db::open_sessions_close(db, now); !closed) return check_failed(closed.error());
  return {};
}

util::Result<RestoredSettings> restore_commit(const fs::path& database, const std::optional<util::Settings>& settings) {
  // One swap at a time: the marker has one name.
  static std::mutex one_at_a_time;
  std::lock_guard serial(one_at_a_time);

  struct stat st {};
  if (::stat(database.c_str(), &st) != 0) return util::file_error(database, errno);
  RestoredSettings out;
  // The settings lock first, then the tracker's, then the database's: the
  // order every reader of the settings already keeps. Operations that wait
  // here see the restored settings and database together.
  auto stored = util::settings_commit([&](const util::Settings& current) -> util::Result<util::Settings> {
    out.previous = current;
    util::Settings next = current;
    std::optional<fs::path> staged;
    if (settings) {
      next = *settings;
      // The mini window stays where it is on this screen.
      next.mini_x = current.mini_x;
      next.mini_y = current.mini_y;
      auto stage = settings_stage(next);
      if (!stage) return util::Error{stage.error()};
      staged = *stage;
    }
    auto drop_staged = [&] {
      if (staged) ::unlink(staged->c_str());
    };
    const nlohmann::json marker = {{"db", database.filename().string()},
                                   {"dev", static_cast<uint64_t>(st.st_dev)},
                                   {"ino", static_cast<uint64_t>(st.st_ino)},
                                   {"settings", staged ? staged->filename().string() : ""}};
    if (auto marked = marker_write(marker); !marked) {
      drop_staged();
      return util::Error{marked.error()};
    }
    step("staged");
    {
      std::lock_guard tracker_lock(tracker::STATE.mutex);
      if (auto replaced = db::CONNECTION.replace_file(database); !replaced) {
        drop_staged();
        marker_remove();
        return util::Error{replaced.error()};
      }
      tracker::data_replaced(tracker::STATE.s);
      step("swapped");
      if (auto installed = staged ? util::settings_file_install(*staged) : util::Result<void>(); !installed) {
        // The restored database stays; the settings stay as they were.
        drop_staged();
        marker_remove();
        return util::Error{installed.error()};
      }
    }
    step("installed");
    marker_remove();
    return next;
  });
  if (!stored) return util::Error{stored.error()};
  out.stored = stored.value();
  return out;
}

void restore_leftovers_finish() {
  const fs::path data = util::data_dir();
  const fs::path marker = marker_path();
  std::error_code ec;
  if (fs::exists(marker, ec)) {
    std::ifstream in(marker);
    std::stringstream text;
    text << in.rdbuf();
    const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    struct stat live {};
    const bool swapped = parsed.is_object() && parsed.value("ino", uint64_t{0}) != 0 &&
                         ::stat(db::file_path().c_str(), &live) == 0 &&
                         static_cast<uint64_t>(live.st_ino) == parsed.value("ino", uint64_t{0}) &&
                         static_cast<uint64_t>(live.st_dev) == parsed.value("dev", uint64_t{0});
    const std::string staged = parsed.is_object() ? parsed.value("settings", std::string()) : std::string();
    // The restored database is in place: its settings follow it. Before the
    // swap the old pair stays, and the staged files go below.
    if (swapped && !staged.empty() && staged.find('/') == std::string::npos &&
        fs::exists(data / staged, ec)) {
      if (util::settings_file_install(data / staged).ok()) util::settings_reset();
    }
    fs::remove(marker, ec);
    sync_folder(data);
  }
  db::restore_leftovers_clean();
  util::temporaries_clean(marker);
  util::temporaries_clean(db::file_path());
  util::temporaries_clean(data / "settings.json");
  remove_prefixed(data, "settings.json.restore-");  // the name an earlier version staged under
  // The fixed names earlier versions wrote the marker and the settings under:
  // a save cut short left its whole new record there, the vault's keys with it.
  fs::remove(fs::path(marker.string() + ".tmp"), ec);
  fs::remove(data / "settings.json.tmp", ec);
}

void restore_check_budget_set(std::chrono::milliseconds budget) { check_budget_ms = budget.count(); }

void restore_step_hook_set(std::function<void(std::string_view step)> hook) {
  std::lock_guard lock(hook_mutex);
  step_hook = std::move(hook);
}

}  // namespace app
