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
#include <span>
#include <sstream>
#include <vector>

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

// The budget is read at each look, so that a test can end it between steps.
struct Deadline {
  std::chrono::steady_clock::time_point start;
};

int past_deadline(void* arg) {
  const auto budget = std::chrono::milliseconds(check_budget_ms.load());
  return std::chrono::steady_clock::now() >= static_cast<Deadline*>(arg)->start + budget ? 1 : 0;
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
std::vector<std::string> tokens_of(std::string_view sql) {
  std::vector<std::string> out;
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
    out.push_back(std::move(token));
  }
  return out;
}

std::string joined(std::span<const std::string> tokens) {
  std::string out;
  for (const std::string& token : tokens) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

std::string normalised(std::string_view sql) { return joined(tokens_of(sql)); }

// A CREATE TABLE statement in parts: its columns by name (each its tokens),
// its table constraints and what follows the column list (WITHOUT ROWID,
// STRICT), each normalised.
struct TableShape {
  std::map<std::string, std::vector<std::string>> columns;
  std::vector<std::string> constraints;
  std::string options;
};

std::optional<TableShape> shape_of(std::string_view sql) {
  const std::vector<std::string> tokens = tokens_of(sql);
  const auto open = std::find(tokens.begin(), tokens.end(), "(");
  if (open == tokens.end()) return std::nullopt;
  TableShape shape;
  std::vector<std::string> item;
  auto item_end = [&] {
    if (item.empty()) return false;
    static const std::set<std::string> kConstraintWords = {"constraint", "primary", "unique", "check", "foreign"};
    if (kConstraintWords.count(item.front()) != 0) {
      shape.constraints.push_back(joined(item));
    } else if (!shape.columns.emplace(item.front(), item).second) {
      return false;
    }
    item.clear();
    return true;
  };
  int depth = 0;
  for (auto it = open + 1; it != tokens.end(); ++it) {
    if (*it == "(") ++depth;
    if (*it == ")" && depth-- == 0) {
      if (!item_end()) return std::nullopt;
      shape.options = joined({it + 1, tokens.end()});
      return shape;
    }
    if (*it == "," && depth == 0) {
      if (!item_end()) return std::nullopt;
      continue;
    }
    item.push_back(*it);
  }
  return std::nullopt;
}

// A column of the backup's own takes the rows the program writes, which never
// name it: no constraint of its own, and a value where it must have one.
bool column_of_its_own_fits(const std::vector<std::string>& tokens) {
  static const std::set<std::string> kRefused = {"constraint", "primary", "unique", "check",
                                                 "references", "generated", "as"};
  bool not_null = false;
  bool has_default = false;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (kRefused.count(tokens[i]) != 0) return false;
    if (tokens[i] == "not" && i + 1 < tokens.size() && tokens[i + 1] == "null") not_null = true;
    if (tokens[i] == "default" && i + 1 < tokens.size() && tokens[i + 1] != "null") has_default = true;
  }
  return !not_null || has_default;
}

// Whether the backup's table takes the program's writes as ours does: each
// of our columns defined as ours (type, default and constraints), no table
// constraint or option of its own, and columns of its own only where they fit.
bool table_fits(std::string_view theirs_sql, std::string_view ours_sql) {
  const auto theirs = shape_of(theirs_sql);
  const auto ours = shape_of(ours_sql);
  if (!theirs || !ours || theirs->constraints != ours->constraints || theirs->options != ours->options) return false;
  for (const auto& [name, definition] : ours->columns) {
    const auto found = theirs->columns.find(name);
    if (found == theirs->columns.end() || found->second != definition) return false;
  }
  for (const auto& [name, definition] : theirs->columns) {
    if (ours->columns.count(name) == 0 && !column_of_its_own_fits(definition)) return false;
  }
  return true;
}

// Table name (in lower case, as SQLite matches names): its CREATE statement.
using Definitions = std::map<std::string, std::string>;

constexpr const char* kTablesSql = "SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND sql IS NOT NULL";

Definitions definitions_of(const std::vector<std::vector<std::string>>& rows) {
  Definitions out;
  for (const auto& row : rows) out[lower(row[0])] = row[1];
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
// each of our tables that it has takes our writes (see table_fits: a CHECK
// or NOT NULL of its own would refuse the rows the tracker writes), with no
// unique index of its own.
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
    if (!table_fits(found->second, definition)) return false;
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

// The tables and indexes the start-up makes where they are missing; the
// connection's settings stay (the file keeps its rollback journal until it
// is live). SQLite's result code.
int missing_tables_create(sqlite3* db) {
  std::string_view rest = db::kSchema;
  while (!rest.empty()) {
    std::string_view tail;
    db::Statement stmt(db, rest, &tail);
    if (!stmt.prepared()) return sqlite3_errcode(db);
    if (stmt.ok() && normalised(sqlite3_sql(stmt.get())).rfind("pragma", 0) != 0) {
      const int rc = stmt.step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    }
    if (tail.size() == rest.size()) break;
    rest = tail;
  }
  return SQLITE_OK;
}

// A step on the database that failed: the budget's words when it ran out,
// the backup's when its data refused our writes, the system's otherwise (a
// full disk).
util::Error step_failed(int rc) {
  const int primary = rc & 0xFF;
  if (primary == SQLITE_INTERRUPT || primary == SQLITE_ERROR || primary == SQLITE_CONSTRAINT ||
      primary == SQLITE_MISMATCH || primary == SQLITE_CORRUPT) {
    return util::Error{kBackupBadFile};
  }
  return util::Error{sqlite3_errstr(rc)};
}

}  // namespace

void restore_step(std::string_view name) { step(name); }

util::Result<void> restored_database_check(sqlite3* db) {
  // A hostile file can make any statement slow; none may hold the restore for long.
  Deadline deadline{std::chrono::steady_clock::now()};
  sqlite3_progress_handler(db, 100, past_deadline, &deadline);
  struct Clear {
    sqlite3* db;
    ~Clear() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } clear{db};

  const auto check = rows_of(db, "PRAGMA quick_check");
  if (!check || check->size() != 1 || check->front().front() != "ok") return util::Error{kBackupBadFile};
  if (!database_is_ours(db) || past_deadline(&deadline) != 0) return util::Error{kBackupBadFile};
  step("checked");

  // Then as the start-up leaves it: missing tables made, what ran closed.
  if (const int rc = missing_tables_create(db); rc != SQLITE_OK) return step_failed(rc);
  if (auto closed = db::close_open_sessions(db, util::now_secs()); !closed) return step_failed(closed.code());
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
