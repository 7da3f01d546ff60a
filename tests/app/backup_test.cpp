// Encrypted backups and restores: round trips, every kind of bad file (the
// live data must not change), the dialogs, the temporary copies, a second
// implementation, and restores cut short by SIGKILL.
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "app/backup.h"
#include "app_fixture.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "shots/vault.h"
#include "support/child.h"
#include "tracker/state.h"
#include "util/random.h"
#include "util/settings.h"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A ZIP archive of the named entries, in memory.
Bytes zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : entries) {
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, content.data(), content.size(), 0), 0);
  }
  zip_close(zip);
  zip_stat_t st;
  zip_source_stat(out, &st);
  zip_source_open(out);
  Bytes bytes(st.size);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

// A backup file around any archive bytes.
Bytes backup_around(const Bytes& archive, std::string_view password) {
  const auto salt = util::random16();
  Bytes file = {'Z', 'Q', 'B', '1'};
  file.insert(file.end(), salt.begin(), salt.end());
  const Bytes envelope = crypto::blob_encrypt(crypto::key_derive(password, salt), archive);
  file.insert(file.end(), envelope.begin(), envelope.end());
  return file;
}

std::vector<std::string> project_names() {
  std::vector<std::string> names;
  for (const auto& row : db::query_json("SELECT name FROM projects ORDER BY id")) names.push_back(row["name"]);
  return names;
}

void add_project(const std::string& name) {
  sql("INSERT INTO projects(uid, name, created) VALUES (lower(hex(randomblob(12))), ?1, 1)", {name});
}

void set_currency(const std::string& currency) {
  util::settings_update_saved([&](util::Settings& s) { s.currency = currency; }).value();
}

class BackupTest : public AppTest {
 protected:
  BackupTest() : tmp_(store_.data().parent_path() / "tmp") {
    fs::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    shots::vault_lock();
  }
  ~BackupTest() override {
    unsetenv("TMPDIR");
    shots::vault_lock();
  }

  fs::path file(const std::string& name) const { return store_.data().parent_path() / name; }

  // A backup of "Alpha" with the currency "€".
  fs::path alpha_backup(const std::string& password = "secret") {
    add_project("Alpha");
    set_currency("€");
    const fs::path path = file("alpha.zqbackup");
    EXPECT_EQ(ok("backup_create", {{"password", password}, {"path", path.string()}}), json({{"path", path.string()}}));
    return path;
  }

  // The live data after the backup: "Beta" only, currency "£".
  void change_live_data() {
    sql("DELETE FROM projects");
    add_project("Beta");
    set_currency("£");
  }

  void expect_live_unchanged() {
    EXPECT_EQ(project_names(), std::vector<std::string>{"Beta"});
    EXPECT_EQ(util::settings_get().currency, "£");
    const auto on_disk = util::settings_parse(testing_support::read_text(store_.data() / "settings.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->currency, "£");
  }

  fs::path tmp_;
};

TEST_F(BackupTest, RoundTripRestoresRowsAndSettingsButNotTheMiniPosition) {
  util::settings_update_saved([](util::Settings& s) { s.mini_x = 5; s.mini_y = 6; }).value();
  const fs::path path = alpha_backup();
  const Bytes first = read_bytes(path);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "ZQB1");
  // A second backup of the same data differs throughout (fresh salt and nonce).
  ok("backup_create", {{"password", "other"}, {"path", file("again.zqbackup").string()}});
  const Bytes second = read_bytes(file("again.zqbackup"));
  EXPECT_NE(Bytes(first.begin() + 4, first.begin() + 32), Bytes(second.begin() + 4, second.begin() + 32));

  change_live_data();
  util::settings_update_saved([](util::Settings& s) { s.mini_x = 70; s.mini_y = std::nullopt; }).value();
  shell_.clear();
  EXPECT_EQ(ok("backup_restore", {{"password", "secret"}, {"path", path.string()}}), json({{"ok", true}}));
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
  const util::Settings now = util::settings_get();
  EXPECT_EQ(now.currency, "€");
  EXPECT_EQ(now.mini_x, 70);
  EXPECT_EQ(now.mini_y, std::nullopt);
  const auto on_disk = util::settings_parse(testing_support::read_text(store_.data() / "settings.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk.value(), now);

  // Every window hears of the restored settings and state.
  bool settings_event = false;
  bool tick_event = false;
  for (const auto& e : zq_events()) {
    if (e["type"] == "settings") settings_event = e["settings"]["currency"] == "€";
    if (e["type"] == "tick") tick_event = true;
  }
  EXPECT_TRUE(settings_event);
  EXPECT_TRUE(tick_event);

  // The other backup restores with its own password only.
  EXPECT_EQ(err("backup_restore", {{"password", "secret"}, {"path", file("again.zqbackup").string()}}),
            "backup.bad_password");
  ok("backup_restore", {{"password", "other"}, {"path", file("again.zqbackup").string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
}

TEST_F(BackupTest, DialogsProposeANameAndMayBeDismissed) {
  add_project("Alpha");
  shell_.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(ok("backup_create", {{"password", "four"}}), json({{"cancelled", true}}));
  const auto saves = shell_.calls("save_dialog");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]["title"], "Save backup");
  EXPECT_EQ(saves[0]["default_name"], "Hourloom backup 2023-11-14.zqbackup");
  EXPECT_EQ(saves[0]["filter"], json({{"name", "Hourloom backup"}, {"extension", "zqbackup"}}));

  const fs::path chosen = file("chosen.zqbackup");
  shell_.queue_dialog_answer(chosen);
  EXPECT_EQ(ok("backup_create", {{"password", "four"}}), json({{"path", chosen.string()}}));
  EXPECT_TRUE(fs::exists(chosen));

  tracker::work_start("timer");
  shell_.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(ok("backup_restore", {{"password", "four"}}), json({{"cancelled", true}}));
  const auto opens = shell_.calls("open_dialog");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["title"], "Restore a backup");
  {
    std::lock_guard lock(tracker::STATE.mutex);
    EXPECT_EQ(tracker::STATE.s.kind, "work");  // dismissed: the period runs on
  }
  shell_.queue_dialog_answer(chosen);
  EXPECT_EQ(ok("backup_restore", {{"password", "four"}}), json({{"ok", true}}));
}

TEST_F(BackupTest, PasswordLengthCountsCharactersNotBytes) {
  EXPECT_EQ(err("backup_create", {{"password", "abc"}}), "pw.short");
  EXPECT_TRUE(shell_.calls("save_dialog").empty());  // refused before any dialog
  const fs::path path = file("bangla.zqbackup");
  ok("backup_create", {{"password", "\u0995\u0996\u0997\u0998"}, {"path", path.string()}});
  // No length test on restore; a password with a NUL is a password all the same.
  ok("backup_create", {{"password", std::string("a\0b\0", 4)}, {"path", file("nul.zqbackup").string()}});
  EXPECT_EQ(err("backup_restore", {{"password", "ab"}, {"path", file("nul.zqbackup").string()}}),
            "backup.bad_password");
  ok("backup_restore", {{"password", std::string("a\0b\0", 4)}, {"path", file("nul.zqbackup").string()}});
}

TEST_F(BackupTest, BadFilesLeaveTheLiveDataAlone) {
  const fs::path good_path = alpha_backup();
  const Bytes good = read_bytes(good_path);
  change_live_data();

  auto flipped = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0x20;
    return b;
  };
  const std::string settings = testing_support::read_text(store_.data() / "settings.json");
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"wrong password", good, "backup.bad_password"},
      {"truncated", Bytes(good.begin(), good.end() - 1), "backup.bad_password"},
      {"magic flipped", flipped(1), "backup.bad_file"},
      {"salt flipped", flipped(10), "backup.bad_password"},
      {"nonce flipped", flipped(25), "backup.bad_password"},
      {"body flipped", flipped(good.size() / 2), "backup.bad_password"},
      {"tag flipped", flipped(good.size() - 1), "backup.bad_password"},
      {"47 bytes", Bytes(good.begin(), good.begin() + 47), "backup.bad_file"},
      {"plain zip", zip_of({{"tracker.db", "x"}}), "backup.bad_file"},
      {"empty", Bytes(), "backup.bad_file"},
      {"not a zip inside", backup_around(Bytes(100, 7), "wrong"), "backup.bad_file"},
      {"no tracker.db", backup_around(zip_of({{"settings.json", settings}}), "wrong"), "backup.bad_file"},
      {"tracker.db not a database",
       backup_around(zip_of({{"tracker.db", std::string(4096, 'x')}, {"settings.json", settings}}), "wrong"),
       "backup.bad_file"},
      {"tracker.db a damaged database",
       backup_around(zip_of({{"tracker.db", std::string("SQLite format 3\0", 16) + std::string(8192, '\x55')}}),
                     "wrong"),
       "backup.bad_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file("bad.zqbackup");
    write_bytes(path, c.bytes);
    EXPECT_EQ(err("backup_restore", {{"password", "wrong"}, {"path", path.string()}}), c.expected);
    expect_live_unchanged();
  }
  EXPECT_FALSE(err("backup_restore", {{"password", "x"}, {"path", file("missing.zqbackup").string()}}).empty());
  expect_live_unchanged();
  // Nothing of the attempts is left beside the database.
  for (const auto& entry : fs::directory_iterator(store_.data())) {
    EXPECT_EQ(entry.path().filename().string().find("restore"), std::string::npos) << entry.path();
  }
}

TEST_F(BackupTest, WithoutSettingsTheDatabaseIsRestoredAndTheSettingsStay) {
  const fs::path good = alpha_backup();
  change_live_data();
  // The backup's database, in an archive without settings.json.
  const fs::path unpacked = file("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(testing_support::run_program({"/usr/bin/python3", HL_INTEROP_PY, "open-backup", to_hex("secret"),
                                          good.string(), unpacked.string()}),
            0);
  const Bytes db_bytes = read_bytes(unpacked / "tracker.db");
  write_bytes(file("nosettings.zqbackup"),
              backup_around(zip_of({{"tracker.db", std::string(db_bytes.begin(), db_bytes.end())}}), "pw"));
  ok("backup_restore", {{"password", "pw"}, {"path", file("nosettings.zqbackup").string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(util::settings_get().currency, "£");
}

TEST_F(BackupTest, TheSessionRunningAtBackupTimeIsClosedAtItsHeartbeat) {
  tracker::work_start("timer");
  db::kv_set("alive", std::to_string(kNow + 300));
  store_.system().advance(400);
  const fs::path path = file("running.zqbackup");
  ok("backup_create", {{"password", "four"}, {"path", path.string()}});
  tracker::work_end();

  // Weeks later, while working again: the restore ends today's period first.
  store_.system().advance(30 * 86400);
  tracker::work_start("timer");
  ok("backup_restore", {{"password", "four"}, {"path", path.string()}});
  {
    std::lock_guard lock(tracker::STATE.mutex);
    EXPECT_EQ(tracker::STATE.s.kind, "idle");
  }
  const json rows = db::query_json("SELECT start, end FROM sessions ORDER BY id");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["start"], kNow);
  EXPECT_EQ(rows[0]["end"], kNow + 300);
}

TEST_F(BackupTest, AWrongPasswordStillEndsTheRunningPeriod) {
  const fs::path path = alpha_backup();
  tracker::work_start("timer");
  EXPECT_EQ(err("backup_restore", {{"password", "nope"}, {"path", path.string()}}), "backup.bad_password");
  std::lock_guard lock(tracker::STATE.mutex);
  EXPECT_EQ(tracker::STATE.s.kind, "idle");
}

TEST_F(BackupTest, AnotherVaultLocksTheUnlockedKey) {
  ok("set_password", {{"new", "vault-one"}});
  const fs::path one = file("one.zqbackup");
  ok("backup_create", {{"password", "four"}, {"path", one.string()}});
  // The same vault restored keeps an unlocked key; another vault locks it.
  EXPECT_EQ(ok("vault", {{"action", "unlock"}, {"password", "vault-one"}}), true);
  ok("backup_restore", {{"password", "four"}, {"path", one.string()}});
  EXPECT_EQ(ok("vault", {{"action", "status"}}), true);
  ok("reset_password", {{"new", "vault-two"}});
  EXPECT_EQ(ok("vault", {{"action", "unlock"}, {"password", "vault-two"}}), true);
  ok("backup_restore", {{"password", "four"}, {"path", one.string()}});
  EXPECT_EQ(ok("vault", {{"action", "status"}}), false);
  EXPECT_EQ(ok("check_password", {{"password", "vault-one"}}), true);
}

TEST_F(BackupTest, NoPlainCopyIsLeftAndAFailedWriteKeepsTheOlderBackup) {
  const fs::path path = alpha_backup();
  EXPECT_TRUE(fs::is_empty(tmp_));
  const Bytes older = read_bytes(path);

  // The target's folder is missing: an error, and nothing left anywhere.
  EXPECT_FALSE(err("backup_create", {{"password", "four"}, {"path", file("none/x.zqbackup").string()}}).empty());
  EXPECT_TRUE(fs::is_empty(tmp_));
  // A target that cannot be replaced: the error, and what was there survives.
  fs::create_directories(file("taken.zqbackup") / "inside");
  EXPECT_FALSE(err("backup_create", {{"password", "four"}, {"path", file("taken.zqbackup").string()}}).empty());
  EXPECT_TRUE(fs::exists(file("taken.zqbackup") / "inside"));
  EXPECT_TRUE(fs::is_empty(tmp_));
  for (const auto& entry : fs::directory_iterator(file("."))) {
    EXPECT_NE(entry.path().filename().string().rfind(".taken", 0), 0u) << entry.path();
  }
  EXPECT_EQ(read_bytes(path), older);
}

TEST_F(BackupTest, StaleCopyFoldersGoAtStartButNotOnesInUse) {
  const fs::path stale = tmp_ / "hourloom-backup-AAAAAA";
  const fs::path busy = tmp_ / "hourloom-backup-BBBBBB";
  const fs::path other = tmp_ / "someone-else";
  for (const auto& d : {stale, busy, other}) testing_support::write_text(d / "zq-backup-1.db", "plain copy");
  const int fd = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  app::backup_leftovers_clean();
  ::close(fd);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(busy / "zq-backup-1.db"));
  EXPECT_TRUE(fs::exists(other / "zq-backup-1.db"));
}

// Python's cryptography, zipfile and sqlite3 read what we write, and write a
// backup we restore (with a database lacking most tables: they come back empty).
TEST_F(BackupTest, InteroperatesWithPython) {
  const fs::path ours = alpha_backup("p\u00e4ss");
  const fs::path unpacked = file("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(testing_support::run_program({"/usr/bin/python3", HL_INTEROP_PY, "open-backup", to_hex("p\u00e4ss"),
                                          ours.string(), unpacked.string()}),
            0);
  EXPECT_EQ(testing_support::read_text(unpacked / "settings.json"), util::settings_json(util::settings_get()));
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2((unpacked / "tracker.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT name FROM projects", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "Alpha");
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
  }

  // Theirs: a database with one table of its own and settings with another currency.
  const fs::path their_db = file("theirs.db");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(their_db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE marker(x); INSERT INTO marker VALUES ('theirs');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  testing_support::write_text(file("theirs.json"), "{\"currency\": \"\u09f3\"}");
  ASSERT_EQ(testing_support::run_program({"/usr/bin/python3", HL_INTEROP_PY, "make-backup", to_hex("four"),
                                          their_db.string(), file("theirs.json").string(),
                                          file("theirs.zqbackup").string()}),
            0);
  ok("backup_restore", {{"password", "four"}, {"path", file("theirs.zqbackup").string()}});
  EXPECT_EQ(db::query_json("SELECT x FROM marker")[0]["x"], "theirs");
  EXPECT_TRUE(project_names().empty());
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM app_rules")[0]["n"], 43);
  EXPECT_EQ(util::settings_get().currency, "\u09f3");
  EXPECT_EQ(util::settings_get().theme, "light");
}

// What a data folder holds after a restore cut short: "old", "new" or a fault.
std::string cut_short_outcome(const fs::path& data, std::string& settings_holds) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2((data / "tracker.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return "does not open";
  }
  std::string holds = "no marker";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT name FROM projects", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    holds = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  const auto settings = util::settings_parse(testing_support::read_text(data / "settings.json"));
  settings_holds = settings ? settings->currency : "unparsable";
  return holds;
}

TEST_F(BackupTest, ARestoreKilledAnywhereLeavesOldOrNewData) {
  // New data in the backup: "New", currency "new"; the live data: "Old", "old".
  add_project("New");
  set_currency("new");
  const fs::path backup = file("kill.zqbackup");
  ok("backup_create", {{"password", "four"}, {"path", backup.string()}});
  sql("DELETE FROM projects");
  add_project("Old");
  set_currency("old");
  // Pad the live database so that the swap is not over in an instant.
  sql("CREATE TABLE pad(x)");
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO pad SELECT randomblob(500) FROM n");
  const fs::path original = store_.data();
  db::CONNECTION.swap_in_memory();  // the copies below are of closed files

  // Runs one restore in a child with its own copy of the data folder; the
  // parent kills it after `delay`, or lets it finish when delay is negative.
  auto run = [&](const fs::path& folder, double delay) {
    fs::remove_all(folder);
    fs::copy(original, folder, fs::copy_options::recursive);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("ZQX_DATA", folder.c_str(), 1);
      db::connection_reopen();
      util::settings_reset();
      _exit(app::backup_read(backup, "four") ? 1 : 0);
    }
    const auto started = std::chrono::steady_clock::now();
    if (delay >= 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::make_pair(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                          status);
  };

  const fs::path folder = original.parent_path() / "killed";
  const auto [full, full_status] = run(folder, -1);
  ASSERT_TRUE(WIFEXITED(full_status) && WEXITSTATUS(full_status) == 0);
  std::string settings_holds;
  ASSERT_EQ(cut_short_outcome(folder, settings_holds), "New");
  EXPECT_EQ(settings_holds, "new");
  // The key derivation takes most of a restore; the kills aim at what follows it.
  const auto derive_start = std::chrono::steady_clock::now();
  (void)crypto::key_derive("four", util::random16());
  const double derive =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - derive_start).count();

  std::mt19937 random(12345);
  std::uniform_real_distribution<double> anywhere(0, full);
  std::uniform_real_distribution<double> after_derive(std::min(derive * 0.8, full), full * 1.05);
  int old_seen = 0;
  int new_seen = 0;
  for (int i = 0; i < 16; ++i) {
    const double delay = i % 4 == 0 ? anywhere(random) : after_derive(random);
    run(folder, delay);
    // The next start clears what the restore left, then the data must be whole.
    setenv("ZQX_DATA", folder.c_str(), 1);
    db::restore_leftovers_clean();
    setenv("ZQX_DATA", original.c_str(), 1);
    const std::string holds = cut_short_outcome(folder, settings_holds);
    ASSERT_TRUE(holds == "Old" || holds == "New") << "killed after " << delay << " s: " << holds;
    ASSERT_TRUE(settings_holds == "old" || settings_holds == "new") << settings_holds;
    // The settings follow the database: never new settings with old data.
    if (holds == "Old") EXPECT_EQ(settings_holds, "old");
    (holds == "Old" ? old_seen : new_seen)++;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find("restore") == std::string::npos) << name;
    }
  }
  std::printf("restore killed 16 times: %d left the old data, %d the new\n", old_seen, new_seen);
  db::connection_reopen();
}

}  // namespace
}  // namespace app_test
