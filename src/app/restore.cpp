#include "app/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "db/heartbeat.h"
#include "db/connection.h"
#include "db/schema.h"
#include "db/statement.h"
#include "tracker/state.h"
#include "util/files.h"
#include "util/clock.h"
#include "util/paths.h"

namespace app {
namespace {

// The marker is read at start: a file the user chose in its place would be taken for a restore cut short.
[[maybe_unused]] const bool kMarkerNamed = util::live_file_name("restore.pending");

namespace fs = std::filesystem;

constexpr const char* kBadFile = "backup.bad_file";
// Tables without which a database holds none of the user's records; the
// others, when missing, are created empty as the database opens.
const std::set<std::string> kRequired = {"projects", "tasks", "sessions"};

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

struct Deadline {
  std::chrono::steady_clock::time_point at;
};

int past_deadline(void* arg) {
  return std::chrono::steady_clock::now() >= static_cast<Deadline*>(arg)->at ? 1 : 0;
}

// Runs the statement; its rows as text columns, or nothing when it fails.
std::optional<std::vector<std::vector<std::string>>> rows_of(sqlite3* db, const char* sql) {
  db::Statement stmt(db, sql);
  if (!stmt.prepared()) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  int rc = SQLITE_ROW;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      const auto* text = sqlite3_column_text(stmt.get(), i);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

std::string lower(std::string_view text) {
  std::string low(text);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low;
}

// A CREATE statement as a list of tokens: comments and blanks dropped,
// keywords and identifiers (quoted or not) in lower case, string literals as
// written. Statements that differ only in how they are written compare equal.
std::string normalised(std::string_view sql) {
  std::string out;
  auto word = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '$' || c >= 0x80; };
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::string token;
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
      continue;
    }
    if (sql.substr(i, 2) == "--") {
      i = std::min(sql.find('\n', i), sql.size());
      continue;
    }
    if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      std::string inner;
      while (j < sql.size()) {
        if (sql[j] == close) {
          if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
            inner += close;
            j += 2;
            continue;
          }
          break;
        }
        inner += sql[j++];
      }
      i = j + 1;
      token = c == '\'' ? "'" + inner + "'" : lower(inner);
    } else if (word(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < sql.size() && word(static_cast<unsigned char>(sql[j]))) ++j;
      token = lower(sql.substr(i, j - i));
      i = j;
    } else {
      token = std::string(1, c);
      ++i;
    }
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

// Table name (in lower case, as SQLite matches names): its CREATE statement, normalised.
using Definitions = std::map<std::string, std::string>;

constexpr const char* kTablesSql = "SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND sql IS NOT NULL";

Definitions definitions_of(const std::vector<std::vector<std::string>>& rows) {
  Definitions out;
  for (const auto& row : rows) out[lower(row[0])] = normalised(row[1]);
  return out;
}

// Our tables as the schema makes them.
const Definitions& our_tables() {
  static const Definitions tables = [] {
    Definitions out;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK && sqlite3_exec(db, db::kSchema, nullptr, nullptr, nullptr) == SQLITE_OK) {
      if (auto rows = rows_of(db, kTablesSql)) out = definitions_of(*rows);
    }
    sqlite3_close(db);
    return out;
  }();
  return tables;
}

// No statement on the database may run code of its own (a trigger fires on
// the writes of the open, of the heartbeat closing and of every Start), and
// each of our tables that it has is defined as ours: the same columns with
// the same types, defaults and constraints (a CHECK or NOT NULL of its own
// would refuse the rows the tracker writes), and no unique index of its own.
bool database_is_ours(sqlite3* db) {
  const auto foreign = rows_of(
      db, "SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view') "
          "OR (type = 'table' AND sql LIKE 'CREATE VIRTUAL%')");
  if (!foreign || foreign->empty() || foreign->front().front() != "0") return false;
  const auto rows = rows_of(db, kTablesSql);
  if (!rows) return false;
  const Definitions theirs = definitions_of(*rows);
  const Definitions& ours = our_tables();
  if (ours.empty()) return false;
  for (const auto& [table, definition] : ours) {
    const auto found = theirs.find(table);
    if (found == theirs.end()) {
      if (kRequired.count(table) != 0) return false;
      continue;
    }
    if (found->second != definition) return false;
  }
  const auto unique = rows_of(db, "SELECT tbl_name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL");
  if (!unique) return false;
  for (const auto& row : *unique) {
    if (ours.count(lower(row[0])) != 0 && normalised(row[1]).rfind("create unique", 0) == 0) return false;
  }
  return true;
}

// --- The swap.

// Marks a swap in progress: which staged database (by name and identity) and
// which staged settings file belong together.
fs::path marker_path() { return util::data_dir() / "restore.pending"; }

void sync_folder(const fs::path& folder) { util::folder_sync(folder); }

std::string os_error(const std::string& what) {
  const int error = errno;
  return util::file_error(what, error).text;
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

util::Result<void> restored_database_check(sqlite3* db) {
  // A hostile file can make any statement slow; none may hold the restore for long.
  Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(check_budget_ms.load())};
  sqlite3_progress_handler(db, 100, past_deadline, &deadline);
  struct Clear {
    sqlite3* db;
    ~Clear() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } clear{db};

  const auto check = rows_of(db, "PRAGMA quick_check");
  if (!check || check->size() != 1 || check->front().front() != "ok") return util::Error{kBadFile};
  if (!database_is_ours(db) || past_deadline(&deadline) != 0) return util::Error{kBadFile};

  const int rc = db::close_open_sessions(db, util::now_secs());
  if (rc == SQLITE_INTERRUPT) return util::Error{kBadFile};
  if (rc != SQLITE_DONE) return util::Error{sqlite3_errstr(rc)};
  return {};
}

util::Result<RestoredSettings> restore_commit(const fs::path& database, const std::optional<util::Settings>& settings) {
  // One swap at a time: the marker has one name.
  static std::mutex one_at_a_time;
  std::lock_guard serial(one_at_a_time);

  struct stat st {};
  if (::stat(database.c_str(), &st) != 0) return util::Error{os_error(database.string())};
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
