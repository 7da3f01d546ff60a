// Encrypted backups and restores: round trips, every kind of bad file (the
// live data must not change), the dialogs, the temporary copies, a second
// implementation, and restores cut short by SIGKILL.
#include "app/backup.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "app/restore.h"
#include "app_fixture.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "db/copy.h"
#include "shots/vault.h"
#include "support/child.h"
#include "support/database_locks.h"
#include "support/fail_points.h"
#include "support/fault_vfs.h"
#include "support/file_size_limit.h"
#include "support/libzip_archive.h"
#include "tracker/state.h"
#include "util/files/descriptors.h"
#include "util/files/live_files.h"
#include "util/files/whole_file.h"
#include "util/io.h"
#include "util/random.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

using nlohmann::json;
using testing_support::posix_locks_held;
using testing_support::projects_reader;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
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
  return testing_support::libzip_archive(entries);
}

// A backup file around any archive bytes.
Bytes backup_around(const Bytes& archive, std::string_view password) {
  const auto salt = util::random16();
  const Bytes envelope = crypto::blob_encrypt(crypto::key_derive(password, salt), archive);
  const std::string_view magic = "ZQB1";
  Bytes file(magic.begin(), magic.end());
  file.reserve(file.size() + salt.size() + envelope.size());
  file.insert(file.end(), salt.begin(), salt.end());
  file.insert(file.end(), envelope.begin(), envelope.end());
  return file;
}

// What a restore in a fresh process (restore_in_child) is given: the data
// folder, the backup (its password "four") and the step at which it ends
// with exit code 7, as a restore cut short there.
constexpr const char* kChildData = "HL_RESTORE_CHILD_DATA";
constexpr const char* kChildBackup = "HL_RESTORE_CHILD_BACKUP";
constexpr const char* kChildExitAt = "HL_RESTORE_CHILD_EXIT_AT";

// Starts a restore of the backup in a fresh process (this test program on
// BackupTest.DISABLED_RestoreInThisProcess) that uses the data folder given;
// it exits at `exit_at`, when named. Its exit code is 0 when the restore
// succeeded, 1 when it failed. The process's id.
pid_t restore_in_child(const fs::path& folder, const fs::path& backup,
                       const std::string& exit_at = "") {
  return testing_support::test_alone_start("BackupTest.DISABLED_RestoreInThisProcess",
                                           {std::string(kChildData) + "=" + folder.string(),
                                            std::string(kChildBackup) + "=" + backup.string(),
                                            std::string(kChildExitAt) + "=" + exit_at});
}

std::vector<std::string> project_names() {
  std::vector<std::string> names;
  for (const auto& row : db::query_json("SELECT name FROM projects ORDER BY id"))
    names.push_back(row["name"]);
  return names;
}

void add_project(const std::string& name) {
  sql("INSERT INTO projects(uid, name, created) VALUES (lower(hex(randomblob(12))), ?1, 1)",
      {name});
}

void set_currency(const std::string& currency) {
  util::settings_update([&](util::Settings& s) { s.currency = currency; }).value();
}

// A collation another program has and this one lacks: its indexes can be
// made only where it is known.
int backwards(void*, int a_size, const void* a, int b_size, const void* b) {
  return -std::memcmp(a, b, static_cast<size_t>(std::min(a_size, b_size))) + (a_size < b_size) -
         (a_size > b_size);
}

// A copy of the live database (or, when `alone`, a new database) changed by
// the statements, as the bytes a backup's "tracker.db" entry holds. The
// statements may use the collation "backwards".
std::string database_bytes(const std::string& statements, bool alone = false) {
  static int serial = 0;
  const fs::path copy = fs::path(::testing::TempDir()) / ("hl-copy-" + std::to_string(::getpid()) +
                                                          "-" + std::to_string(++serial) + ".db");
  fs::remove(copy);
  if (!alone) {
    EXPECT_TRUE(db::vacuum_into(copy).ok());
  }
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(copy.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_create_collation(raw, "backwards", SQLITE_UTF8, nullptr, backwards), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, statements.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << message;
  sqlite3_free(message);
  sqlite3_close(raw);
  const Bytes bytes = read_bytes(copy);
  fs::remove(copy);
  return std::string(bytes.begin(), bytes.end());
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
    EXPECT_EQ(ok("backup_create", {{"password", password}, {"path", path.string()}}),
              json({{"path", path.string()}}));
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
    const auto on_disk =
        util::settings_parse(testing_support::read_text(store_.data() / "settings.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->currency, "£");
  }

  fs::path tmp_;
};

TEST_F(BackupTest, RoundTripRestoresRowsAndSettingsButNotTheMiniPosition) {
  util::settings_update([](util::Settings& s) {
    s.mini_x = 5;
    s.mini_y = 6;
  }).value();
  const fs::path path = alpha_backup();
  const Bytes first = read_bytes(path);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "ZQB1");
  // A second backup of the same data differs throughout (fresh salt and nonce).
  ok("backup_create", {{"password", "other"}, {"path", file("again.zqbackup").string()}});
  const Bytes second = read_bytes(file("again.zqbackup"));
  EXPECT_NE(Bytes(first.begin() + 4, first.begin() + 32),
            Bytes(second.begin() + 4, second.begin() + 32));

  change_live_data();
  util::settings_update([](util::Settings& s) {
    s.mini_x = 70;
    s.mini_y = std::nullopt;
  }).value();
  shell_.clear();
  EXPECT_EQ(ok("backup_restore", {{"password", "secret"}, {"path", path.string()}}),
            json({{"ok", true}}));
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
  const util::Settings now = util::settings_get();
  EXPECT_EQ(now.currency, "€");
  EXPECT_EQ(now.mini_x, 70);
  EXPECT_EQ(now.mini_y, std::nullopt);
  const auto on_disk =
      util::settings_parse(testing_support::read_text(store_.data() / "settings.json"));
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
  EXPECT_EQ(
      err("backup_restore", {{"password", "secret"}, {"path", file("again.zqbackup").string()}}),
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

  must(tracker::work_start("timer"));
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
  ok("backup_create",
     {{"password", std::string("a\0b\0", 4)}, {"path", file("nul.zqbackup").string()}});
  EXPECT_EQ(err("backup_restore", {{"password", "ab"}, {"path", file("nul.zqbackup").string()}}),
            "backup.bad_password");
  ok("backup_restore",
     {{"password", std::string("a\0b\0", 4)}, {"path", file("nul.zqbackup").string()}});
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
      // Ours, but too short to hold the header and the tag: cut short, which
      // a file from 48 bytes on cannot be told from a wrong password.
      {"47 bytes", Bytes(good.begin(), good.begin() + 47), "backup.damaged"},
      {"48 bytes", Bytes(good.begin(), good.begin() + 48), "backup.bad_password"},
      {"the magic alone", Bytes(good.begin(), good.begin() + 4), "backup.damaged"},
      {"three bytes of the magic", Bytes(good.begin(), good.begin() + 3), "backup.bad_file"},
      {"plain zip", zip_of({{"tracker.db", "x"}}), "backup.bad_file"},
      {"empty", Bytes(), "backup.bad_file"},
      {"not a zip inside", backup_around(Bytes(100, 7), "wrong"), "backup.bad_file"},
      {"no tracker.db", backup_around(zip_of({{"settings.json", settings}}), "wrong"),
       "backup.bad_file"},
      {"tracker.db not a database",
       backup_around(zip_of({{"tracker.db", std::string(4096, 'x')}, {"settings.json", settings}}),
                     "wrong"),
       "backup.bad_file"},
      {"tracker.db a damaged database",
       backup_around(zip_of({{"tracker.db",
                              std::string("SQLite format 3\0", 16) + std::string(8192, '\x55')}}),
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
  EXPECT_FALSE(
      err("backup_restore", {{"password", "x"}, {"path", file("missing.zqbackup").string()}})
          .empty());
  expect_live_unchanged();
  // Nothing of the attempts is left beside the database.
  for (const auto& entry : fs::directory_iterator(store_.data())) {
    EXPECT_EQ(entry.path().filename().string().find("restore"), std::string::npos) << entry.path();
  }
}

// A named pipe without a writer would hold an open for reading for ever: the
// restore refuses anything that is not a regular file, at once.
TEST_F(BackupTest, ARestoreFromANamedPipeAnswersAtOnce) {
  const fs::path pipe = file("pipe.zqbackup");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] { return app::backup_read(pipe, "four"); });
  const bool answered = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // A reader stuck in its open is set free by a writer, so that the test ends.
  if (!answered) util::UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_TRUE(answered);
  const auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "backup.bad_file");
}

TEST_F(BackupTest, WithoutSettingsTheDatabaseIsRestoredAndTheSettingsStay) {
  const fs::path good = alpha_backup();
  change_live_data();
  // The backup's database, in an archive without settings.json.
  const fs::path unpacked = file("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(testing_support::run_program({"/usr/bin/python3", HL_INTEROP_PY, "open-backup",
                                          to_hex("secret"), good.string(), unpacked.string()}),
            0);
  const Bytes db_bytes = read_bytes(unpacked / "tracker.db");
  write_bytes(
      file("nosettings.zqbackup"),
      backup_around(zip_of({{"tracker.db", std::string(db_bytes.begin(), db_bytes.end())}}), "pw"));
  ok("backup_restore", {{"password", "pw"}, {"path", file("nosettings.zqbackup").string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(util::settings_get().currency, "£");
}

TEST_F(BackupTest, TheSessionRunningAtBackupTimeIsClosedAtItsHeartbeat) {
  must(tracker::work_start("timer"));
  must(db::kv_set("alive", std::to_string(kNow + 300)));
  store_.system().advance(400);
  const fs::path path = file("running.zqbackup");
  ok("backup_create", {{"password", "four"}, {"path", path.string()}});
  must(tracker::work_end());

  // Weeks later, while working again: the restore ends today's period first.
  store_.system().advance(30 * 86400);
  must(tracker::work_start("timer"));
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

// Whatever refuses a restore, the user's work goes on in its own row.
TEST_F(BackupTest, ARefusedRestoreLeavesTheWorkRunning) {
  const fs::path good = alpha_backup();
  write_bytes(file("junk.zqbackup"), Bytes(4096, 'x'));
  write_bytes(file("foreign.zqbackup"),
              backup_around(zip_of({{"tracker.db", database_bytes("CREATE TABLE other(x)", true)}}),
                            "four"));
  must(tracker::work_start("timer"));
  std::optional<int64_t> session;
  {
    std::lock_guard lock(tracker::STATE.mutex);
    session = tracker::STATE.s.session;
  }
  ASSERT_TRUE(session);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good.string(), "nope"},
      {file("junk.zqbackup").string(), "four"},
      {file("foreign.zqbackup").string(), "four"}};
  for (const auto& [path, password] : cases) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(
        err("backup_restore", {{"password", password}, {"path", path}}).rfind("backup.", 0) == 0);
    std::lock_guard lock(tracker::STATE.mutex);
    EXPECT_EQ(tracker::STATE.s.kind, "work");
    EXPECT_EQ(tracker::STATE.s.session, session);
  }
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM sessions WHERE end IS NULL")[0]["n"], 1);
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
  EXPECT_FALSE(
      err("backup_create", {{"password", "four"}, {"path", file("none/x.zqbackup").string()}})
          .empty());
  EXPECT_TRUE(fs::is_empty(tmp_));
  // A target that cannot be replaced: the error, and what was there survives.
  fs::create_directories(file("taken.zqbackup") / "inside");
  EXPECT_FALSE(
      err("backup_create", {{"password", "four"}, {"path", file("taken.zqbackup").string()}})
          .empty());
  EXPECT_TRUE(fs::exists(file("taken.zqbackup") / "inside"));
  EXPECT_TRUE(fs::is_empty(tmp_));
  for (const auto& entry : fs::directory_iterator(file("."))) {
    EXPECT_NE(entry.path().filename().string().rfind(".taken", 0), 0u) << entry.path();
  }
  EXPECT_EQ(read_bytes(path), older);
}

// Start-up removes only the names the program makes in the data folder: a
// backup's plain copy, a restore's files. Nothing in the temporary folder is
// the program's, whatever its name.
TEST_F(BackupTest, StartUpRemovesOnlyTheProgramsOwnLeftovers) {
  const fs::path data = store_.data();
  const std::vector<std::string> ours = {
      ".tracker.db.backup-copy.hourloom-0123456789abcdef.tmp",
      // SQLite's journal beside the plain copy, when the backup was killed during it.
      ".tracker.db.backup-copy.hourloom-0123456789abcdef.tmp-journal",
      ".tracker.db.restore-database.hourloom-0123456789abcdef.tmp",
      ".tracker.db.restore-database.hourloom-0123456789abcdef.tmp-journal",
      ".tracker.db.restore-database.hourloom-0123456789abcdef.tmp-wal",
      ".tracker.db.restore-database.hourloom-0123456789abcdef.tmp-shm",
      ".tracker.db.restore-archive.hourloom-fedcba9876543210.tmp",
      // The fixed names earlier versions wrote the settings and the marker under.
      "settings.json.tmp",
      "restore.pending.tmp",
  };
  const std::vector<std::string> others = {
      ".tracker.db.backup-copy.hourloom-0123456789abcdef0.tmp",
      ".tracker.db.backup-copy.hourloom-0123456789abcdef-mine.tmp-journal",
      ".tracker.db.restore-database.hourloom-0123456789abcdeg.tmp-journal",
      ".tracker.db.restore-database.hourloom-0123456789abcdef.tmp-journal.old",
      ".tracker.db.restore-database.hourloom-0123456789abcdef0.tmp-journal",
      ".tracker.db.restore-notes",
      ".tracker.db.restore-archive.hourloom-fedcba9876543210.tmp-journal",
      "tracker.db.restore-notes.txt",
      "tracker.db.restore-AbCd0",
      "tracker.db.restore-AbCd09.txt",
      "tracker.db.restore-AbCd-9",
      "tracker.db.restore-AbCd09-journal.old",
      "settings.json.restore-mine",
      "settings.json.restore-xY12zQ7",
      "settings.json.restore-xY12z.",
      // The form earlier versions staged under (mkstemp's six letters), which
      // a person types too: theirs unless a restore's marker recorded it.
      "tracker.db.restore-AbCd09",
      "tracker.db.restore-AbCd09-journal",
      "settings.json.restore-xY12zQ",
      "tracker.db.restore-before",
      "tracker.db.restore-before-wal",
      "settings.json.restore-backup",
  };
  ASSERT_TRUE(fs::exists(db::file_path()));  // leftovers go only beside a database in place
  for (const auto& name : ours) testing_support::write_text(data / name, "plain copy");
  for (const auto& name : others) testing_support::write_text(data / name, "the user's");
  const fs::path invoices = tmp_ / "hourloom-backup-2024-invoices";
  testing_support::write_text(invoices / "january.pdf", "the user's");
  testing_support::write_text(tmp_ / "hourloom-backup-AAAAAA" / "zq-backup-1.db", "the user's");

  app::backup_leftovers_clean();
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(data / name)) << name;
  EXPECT_TRUE(fs::exists(invoices / "january.pdf"));
  EXPECT_TRUE(fs::exists(tmp_ / "hourloom-backup-AAAAAA" / "zq-backup-1.db"));
}

// An earlier version's restore cut short after it wrote its marker: the
// staged settings (with the vault's keys) and database that the marker
// records go at start, SQLite's files beside that database too; names of the
// same form that it does not record are the user's.
TEST_F(BackupTest, StartUpRemovesTheFilesAnEarlierVersionsMarkerRecorded) {
  const fs::path data = store_.data();
  const std::vector<std::string> recorded = {"tracker.db.restore-AbCd09",
                                             "tracker.db.restore-AbCd09-journal",
                                             "settings.json.restore-xY12zQ"};
  const std::vector<std::string> users = {
      "tracker.db.restore-before", "tracker.db.restore-before-wal", "settings.json.restore-backup",
      "tracker.db.restore-AbCd10"};
  testing_support::write_text(data / "settings.json", "{}");
  for (const auto& name : recorded) testing_support::write_text(data / name, "staged");
  for (const auto& name : users) testing_support::write_text(data / name, "the user's");
  struct stat staged {};
  ASSERT_EQ(::stat((data / recorded[0]).c_str(), &staged), 0);
  const json marker = {{"db", recorded[0]},
                       {"dev", static_cast<uint64_t>(staged.st_dev)},
                       {"ino", static_cast<uint64_t>(staged.st_ino)},
                       {"settings", recorded[2]}};
  testing_support::write_text(data / "restore.pending", marker.dump());

  app::backup_leftovers_clean();
  for (const auto& name : recorded) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const auto& name : users) {
    EXPECT_EQ(testing_support::read_text(data / name), "the user's") << name;
  }
  EXPECT_FALSE(fs::exists(data / "restore.pending"));
  EXPECT_EQ(testing_support::read_text(data / "settings.json"), "{}");
}

// The plain copy is made beside the database, in the private data folder: a
// disk without room for it is named in the answer.
TEST_F(BackupTest, ABackupWithoutRoomForItsCopyNamesTheDataFolder) {
  add_project("Alpha");
  const fs::path target = file("full.zqbackup");
  util::sys::free_space_set(0);
  EXPECT_EQ(err("backup_create", {{"password", "four"}, {"path", target.string()}}),
            util::file_error(store_.data(), ENOSPC).text);
  util::sys::free_space_set(std::nullopt);
  EXPECT_FALSE(fs::exists(target));
  // Room enough by the check, yet the copy runs out of it as it is written
  // (another writer filled the disk meanwhile; here a file size limit).
  util::sys::free_space_set(uint64_t{1} << 40);
  {
    const testing_support::FileSizeLimit full(4096);
    EXPECT_EQ(err("backup_create", {{"password", "four"}, {"path", target.string()}}),
              util::file_error(store_.data(), EFBIG).text);
  }
  util::sys::free_space_set(std::nullopt);
  EXPECT_FALSE(fs::exists(target));
  ok("backup_create", {{"password", "four"}, {"path", target.string()}});
  for (const auto& entry : fs::directory_iterator(store_.data())) {
    EXPECT_EQ(entry.path().filename().string().find("backup"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// Python's cryptography, zipfile and sqlite3 read what we write, and write a
// backup we restore (with a database lacking some tables: they come back empty).
TEST_F(BackupTest, InteroperatesWithPython) {
  const fs::path ours = alpha_backup("p\u00e4ss");
  const fs::path unpacked = file("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(testing_support::run_program({"/usr/bin/python3", HL_INTEROP_PY, "open-backup",
                                          to_hex("p\u00e4ss"), ours.string(), unpacked.string()}),
            0);
  EXPECT_EQ(testing_support::read_text(unpacked / "settings.json"),
            util::settings_json(util::settings_get()));
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2((unpacked / "tracker.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT name FROM projects", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "Alpha");
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
  }

  // Theirs: our database with a table of its own, without projects rows and
  // without some of our tables, and settings with another currency.
  const fs::path their_db = file("theirs.db");
  fs::copy_file(unpacked / "tracker.db", their_db);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(their_db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(
            raw,
            "CREATE TABLE marker(x); INSERT INTO marker VALUES ('theirs'); DELETE FROM projects; "
            "DROP TABLE app_usage; DROP TABLE app_rules; DROP TABLE badges;",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
  }
  testing_support::write_text(file("theirs.json"), "{\"currency\": \"\u09f3\"}");
  ASSERT_EQ(
      testing_support::run_program({"/usr/bin/python3", HL_INTEROP_PY, "make-backup",
                                    to_hex("four"), their_db.string(), file("theirs.json").string(),
                                    file("theirs.zqbackup").string()}),
      0);
  ok("backup_restore", {{"password", "four"}, {"path", file("theirs.zqbackup").string()}});
  EXPECT_EQ(db::query_json("SELECT x FROM marker")[0]["x"], "theirs");
  EXPECT_TRUE(project_names().empty());
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM app_rules")[0]["n"], 43);
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM app_usage")[0]["n"], 0);
  EXPECT_EQ(util::settings_get().currency, "\u09f3");
  EXPECT_EQ(util::settings_get().theme, "light");
}

// Not a test: the restore in a fresh process that restore_in_child starts.
TEST_F(BackupTest, DISABLED_RestoreInThisProcess) {
  const char* folder = std::getenv(kChildData);
  const char* backup = std::getenv(kChildBackup);
  if (folder == nullptr || backup == nullptr) GTEST_SKIP() << "run by restore_in_child";
  setenv("ZQX_DATA", folder, 1);
  db::connection_reopen();
  util::settings_reset();
  const std::string exit_at = std::getenv(kChildExitAt) != nullptr ? std::getenv(kChildExitAt) : "";
  if (!exit_at.empty()) {
    app::restore_step_hook_set([exit_at](std::string_view step) {
      if (step == exit_at) ::_exit(7);
    });
  }
  ::_exit(app::backup_read(backup, "four") ? 0 : 1);
}

// What a data folder holds after a restore cut short: "old", "new" or a fault.
std::string cut_short_outcome(const fs::path& data, std::string& settings_holds) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2((data / "tracker.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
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
    const pid_t pid = restore_in_child(folder, backup);
    const auto started = std::chrono::steady_clock::now();
    // Never a kill of -1: that would reach every process of the user.
    if (pid <= 0) {
      ADD_FAILURE() << "the restore's process did not start";
      return std::make_pair(0.0, -1);
    }
    if (delay >= 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::make_pair(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), status);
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
    app::backup_leftovers_clean();
    setenv("ZQX_DATA", original.c_str(), 1);
    const std::string holds = cut_short_outcome(folder, settings_holds);
    ASSERT_TRUE(holds == "Old" || holds == "New") << "killed after " << delay << " s: " << holds;
    ASSERT_TRUE(settings_holds == "old" || settings_holds == "new") << settings_holds;
    // The settings follow the database: never new settings with old data.
    EXPECT_EQ(settings_holds, holds == "Old" ? "old" : "new");
    (holds == "Old" ? old_seen : new_seen)++;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find("restore") == std::string::npos) << name;
    }
  }
  std::printf("restore killed 16 times: %d left the old data, %d the new\n", old_seen, new_seen);
  db::connection_reopen();
}

// A database that is not ours, or not sound, never replaces the live data,
// and nothing in it runs: not a trigger, not a statement past the time
// budget. One case of each check; the checks' own tests hold the rest.
TEST_F(BackupTest, HostileOrDamagedDatabasesAreRefused) {
  add_project("Alpha");
  // Enough rows for the projects table to span pages of its own.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO projects(uid, name, created) SELECT lower(hex(randomblob(12))), 'P' || i, 1 "
      "FROM n");
  // The page holding the marker overwritten: the file opens, its schema
  // reads, only the integrity check finds the fault.
  std::string damaged = database_bytes("");
  const auto page_size = static_cast<size_t>((uint8_t(damaged[16]) << 8) | uint8_t(damaged[17]));
  const size_t page = damaged.find("P150") / page_size;
  ASSERT_GT(page, 0u);
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(page * page_size),
            damaged.begin() + static_cast<std::ptrdiff_t>((page + 1) * page_size), '\x55');
  const std::string settings = util::settings_json(util::settings_get());
  struct Case {
    const char* name;
    std::string database;
  };
  const std::vector<Case> cases = {
      {"damaged projects page", damaged},
      {"wiping trigger",
       database_bytes(
           "CREATE TRIGGER wipe AFTER INSERT ON sessions BEGIN DELETE FROM sessions; END")},
      {"a column of its own that must be filled",
       database_bytes("DROP TABLE kv; CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL, extra "
                      "TEXT NOT NULL)")},
      {"another program's tables",
       database_bytes("CREATE TABLE other(x); INSERT INTO other VALUES (1)", true)},
  };
  // Written otherwise (case, quotes, blanks, comments), a table of ours is still ours.
  const std::string sound = database_bytes(
      "DROP TABLE kv; CREATE TABLE \"Kv\" ( K text PRIMARY KEY, /* the value */ [v] TEXT NOT "
      "NULL)");
  change_live_data();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(
        file("hostile.zqbackup"),
        backup_around(zip_of({{"tracker.db", c.database}, {"settings.json", settings}}), "four"));
    EXPECT_EQ(
        err("backup_restore", {{"password", "four"}, {"path", file("hostile.zqbackup").string()}}),
        "backup.bad_file");
    expect_live_unchanged();
  }

  // A sound backup whose checks outlast their time budget is refused too.
  write_bytes(file("sound.zqbackup"),
              backup_around(zip_of({{"tracker.db", sound}, {"settings.json", settings}}), "four"));
  app::restore_check_budget_set(std::chrono::milliseconds(0));
  EXPECT_EQ(
      err("backup_restore", {{"password", "four"}, {"path", file("sound.zqbackup").string()}}),
      "backup.bad_file");
  app::restore_check_budget_set(std::chrono::milliseconds(60'000));
  expect_live_unchanged();
  ok("backup_restore", {{"password", "four"}, {"path", file("sound.zqbackup").string()}});
  EXPECT_EQ(project_names().size(), 301u);
}

// A database whose schema looks like ours but whose index fails on the rows
// the program writes would answer every Start with "session.not_written":
// the restore refuses it, and the work goes on in the live database.
TEST_F(BackupTest, ADatabaseThatRefusesOurWritesIsRefused) {
  const std::string settings = util::settings_json(util::settings_get());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"an expression index on sessions that fails",
       database_bytes("CREATE INDEX ix ON sessions(abs(-9223372036854775807 - 1 + 0*start))")},
      {"a partial index on usage rows whose condition fails",
       database_bytes("CREATE INDEX ix ON app_usage(start) WHERE abs(-9223372036854775807 - 1 + "
                      "0*start) > 0")},
      // A plain index, which the look at the schema lets stay: only a write
      // finds that its collation is missing here.
      {"a plain index on sessions with a collation this program lacks",
       database_bytes("CREATE INDEX ix ON sessions(note COLLATE backwards)")},
  };
  change_live_data();
  for (const auto& [name, database] : cases) {
    SCOPED_TRACE(name);
    write_bytes(
        file("refusing.zqbackup"),
        backup_around(zip_of({{"tracker.db", database}, {"settings.json", settings}}), "four"));
    EXPECT_EQ(
        err("backup_restore", {{"password", "four"}, {"path", file("refusing.zqbackup").string()}}),
        "backup.bad_file");
    expect_live_unchanged();
    ASSERT_TRUE(tracker::work_start("timer"));
    store_.system().advance(60);
    ASSERT_TRUE(tracker::work_end());
  }
  EXPECT_EQ(db::query_json("SELECT count(*) n FROM sessions WHERE end IS NOT NULL")[0]["n"], 3);
}

// A database whose header says a later SQLite wrote it in a form this one
// may only read: it opens, every read and the look at its schema pass, and
// every write fails. The checks' first write finds it.
TEST_F(BackupTest, ADatabaseThisProgramMayOnlyReadIsRefused) {
  std::string database = database_bytes("PRAGMA journal_mode = DELETE");
  database[18] = 3;  // the write version: not one this SQLite writes
  database[19] = 1;
  write_bytes(file("read-only.zqbackup"),
              backup_around(zip_of({{"tracker.db", database}}), "four"));
  change_live_data();
  const Reply refused = invoke(
      "backup_restore", {{"password", "four"}, {"path", file("read-only.zqbackup").string()}});
  EXPECT_TRUE(refused.error.has_value());
  expect_live_unchanged();
  ASSERT_TRUE(tracker::work_start("timer"));
  store_.system().advance(60);
  ASSERT_TRUE(tracker::work_end());
}

// Shapes whose code refuses only some of the writes to come (a longer
// session, another name or note, a later date, deleting a project) pass a
// trial of the program's writes: the restore refuses them by their shape.
TEST_F(BackupTest, ShapesThatRefuseLaterWritesAreRefused) {
  const std::string settings = util::settings_json(util::settings_get());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"an index that fails on sessions over 17 minutes",
       database_bytes(
           "CREATE INDEX ix ON sessions(CASE WHEN end - start > 1000 THEN json(uid) END)")},
      {"a column of its own whose default fails after a date",
       database_bytes(
           "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = rtrim(substr(sql, 1, "
           "length(sql) "
           "- 1)) || ', x TEXT DEFAULT (CASE WHEN unixepoch() > 1900000000 THEN json(''x'') END))' "
           "WHERE name = 'sessions'; PRAGMA writable_schema = RESET")},
      {"an index that takes only some project names",
       database_bytes("CREATE INDEX ix ON projects(CASE WHEN name LIKE 'Project%' THEN 0 ELSE "
                      "json(name) END)")},
      {"a partial index that takes only some notes",
       database_bytes("CREATE INDEX ix ON sessions(note) WHERE CASE WHEN note IN ('', 'Note') THEN "
                      "1 ELSE json(note) END")},
      {"a partial unique index on key-value pairs",
       database_bytes("CREATE UNIQUE INDEX ix ON kv(v) WHERE k <> 'restore-check'")},
      {"a table of its own that references projects",
       database_bytes("CREATE TABLE mine(p INTEGER REFERENCES projects(id))")},
      {"a column on sessions that references projects, cascading",
       database_bytes(
           "ALTER TABLE sessions ADD COLUMN p INTEGER REFERENCES projects(id) ON DELETE CASCADE")},
  };
  change_live_data();
  for (const auto& [name, database] : cases) {
    SCOPED_TRACE(name);
    write_bytes(
        file("later.zqbackup"),
        backup_around(zip_of({{"tracker.db", database}, {"settings.json", settings}}), "four"));
    EXPECT_EQ(
        err("backup_restore", {{"password", "four"}, {"path", file("later.zqbackup").string()}}),
        "backup.bad_file");
    expect_live_unchanged();
  }
}

// What the start-up opens, a restore takes: missing tables are made, columns
// of its own that take our rows are kept, and the tracker writes on.
TEST_F(BackupTest, DatabasesTheStartUpOpensAreRestored) {
  add_project("Alpha");
  struct Case {
    const char* name;
    std::string database;
    const char* kept;  // a statement that must still run afterwards
  };
  const std::vector<Case> cases = {
      {"kv missing", database_bytes("DROP TABLE kv"), "SELECT k, v FROM kv"},
      {"a column of its own with a default",
       database_bytes("ALTER TABLE app_usage ADD COLUMN extra TEXT NOT NULL DEFAULT ''"),
       "SELECT extra FROM app_usage"},
      {"a column of its own that may be empty",
       database_bytes("ALTER TABLE sessions ADD COLUMN tag TEXT"), "SELECT tag FROM sessions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM sessions");
    write_bytes(file("sound.zqbackup"),
                backup_around(zip_of({{"tracker.db", c.database}}), "four"));
    ok("backup_restore", {{"password", "four"}, {"path", file("sound.zqbackup").string()}});
    EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
    sql(c.kept);
    ASSERT_TRUE(tracker::work_start("timer"));
    store_.system().advance(60);
    ASSERT_TRUE(tracker::work_end());
    EXPECT_EQ(db::query_json("SELECT count(*) n FROM sessions WHERE end IS NOT NULL")[0]["n"], 1);
  }
}

// The query planner's statistics a backup brings (made by another tool's
// ANALYZE, or written by hand to mislead) are not taken: the restored
// database holds the user's rows and no statistics.
TEST_F(BackupTest, ARestoredDatabaseKeepsNoPlannerStatistics) {
  add_project("Alpha");
  const std::string database = database_bytes(
      "ANALYZE; DELETE FROM sqlite_stat1; "
      "INSERT INTO sqlite_stat1 VALUES ('sessions', 'idx_sessions_start', '1000000 1'); "
      "PRAGMA writable_schema = ON; "
      "CREATE TABLE sqlite_stat4(tbl, idx, neq, nlt, ndlt, sample); "
      "INSERT INTO sqlite_stat4 VALUES ('sessions', 'idx_sessions_start', '1', '1', '1', x'00'); "
      "PRAGMA writable_schema = RESET");
  write_bytes(file("stats.zqbackup"), backup_around(zip_of({{"tracker.db", database}}), "four"));
  sql("DELETE FROM projects");
  ok("backup_restore", {{"password", "four"}, {"path", file("stats.zqbackup").string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(
      db::query_json("SELECT count(*) n FROM sqlite_schema WHERE name LIKE 'sqlite_stat%'")[0]["n"],
      0);
}

// The time budget ends the checks wherever it runs out, closing what ran
// included, in the same words.
TEST_F(BackupTest, TheBudgetRunningOutWhileClosingSessionsIsRefusedInWords) {
  // Enough open rows that closing them takes many steps.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO sessions(uid, kind, start) SELECT 'u' || i, 'work', i FROM n");
  const fs::path path = file("open.zqbackup");
  write_bytes(path, backup_around(zip_of({{"tracker.db", database_bytes("")}}), "four"));
  sql("DELETE FROM sessions");
  // Ended once every earlier check has passed: the close itself is what runs out.
  std::atomic<bool> tried = false;
  app::restore_step_hook_set([&](std::string_view step) {
    if (step != "tried") return;
    tried = true;
    app::restore_check_budget_set(std::chrono::milliseconds(0));
  });
  EXPECT_EQ(err("backup_restore", {{"password", "four"}, {"path", path.string()}}),
            "backup.bad_file");
  app::restore_step_hook_set(nullptr);
  EXPECT_TRUE(tried);
  app::restore_check_budget_set(std::chrono::milliseconds(60'000));
  EXPECT_EQ(db::query_json("SELECT count(*) n FROM sessions")[0]["n"], 0);
}

// How the session that ran when the backup was made is closed, and the
// settings entry's size limit.
TEST_F(BackupTest, RestoredOpenSessionsEndAtASensibleTime) {
  struct Case {
    const char* name;
    std::string alive;
    int64_t start;
    int64_t end;
  };
  store_.system().advance(1000);  // the restore runs at kNow + 1000
  const std::vector<Case> cases = {
      {"heartbeat after the start", std::to_string(kNow + 300), kNow, kNow + 300},
      {"started after the heartbeat", std::to_string(kNow + 300), kNow + 500, kNow + 500},
      {"heartbeat not a number", std::to_string(kNow + 300) + "x", kNow, kNow + 1000},
      {"heartbeat empty", "", kNow, kNow + 1000},
      {"heartbeat after the restore", std::to_string(kNow + 1001), kNow, kNow + 1000},
      {"heartbeat millennia ahead", "99999999999", kNow, kNow + 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string database = database_bytes(
        "DELETE FROM sessions; DELETE FROM kv; "
        "INSERT INTO sessions(uid, kind, start) VALUES ('a', 'work', " +
        std::to_string(c.start) +
        "); "
        "INSERT INTO kv(k, v) VALUES ('alive', '" +
        c.alive + "')");
    write_bytes(file("open.zqbackup"), backup_around(zip_of({{"tracker.db", database}}), "four"));
    ok("backup_restore", {{"password", "four"}, {"path", file("open.zqbackup").string()}});
    const json rows = db::query_json("SELECT start, end FROM sessions");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["start"], c.start);
    EXPECT_EQ(rows[0]["end"], c.end);
  }

  // As at start-up, the usage rows of the open session end with it, and rows
  // that end before their start end where they began.
  static_assert(kNow == 1'700'000'000);
  const std::string database = database_bytes(
      "DELETE FROM sessions; DELETE FROM app_usage; DELETE FROM kv; "
      "INSERT INTO kv(k, v) VALUES ('alive', '1700000300'); "
      "INSERT INTO sessions(uid, kind, start, end) VALUES ('a', 'work', 1699999500, 1699999100), "
      "('b', 'work', 1700000000, NULL); "
      "INSERT INTO app_usage(start, end, exe, app) VALUES (1699999500, 1699999400, 'a', 'a'), "
      "(1700000000, 1700000900, 'b', 'b'), (1700000400, 1700000500, 'c', 'c')");
  write_bytes(file("usage.zqbackup"), backup_around(zip_of({{"tracker.db", database}}), "four"));
  ok("backup_restore", {{"password", "four"}, {"path", file("usage.zqbackup").string()}});
  EXPECT_EQ(db::query_json("SELECT start, end FROM sessions ORDER BY id"),
            json::array({{{"start", kNow - 500}, {"end", kNow - 500}},
                         {{"start", kNow}, {"end", kNow + 300}}}));
  EXPECT_EQ(db::query_json("SELECT start, end, exe FROM app_usage ORDER BY id"),
            json::array({{{"start", kNow - 500}, {"end", kNow - 500}, {"exe", "a"}},
                         {{"start", kNow}, {"end", kNow + 300}, {"exe", "b"}}}));

  // Settings beyond 16 MiB are no settings file: the database comes back, the settings stay.
  set_currency("£");
  util::Settings big = util::settings_get();
  big.currency = "$";
  std::string text = util::settings_json(big);
  text.insert(text.size() - 1, std::string((size_t{1} << 24) - text.size(), ' '));
  ASSERT_EQ(text.size(), size_t{1} << 24);
  ASSERT_TRUE(util::settings_parse(text));
  add_project("Big");
  write_bytes(
      file("big.zqbackup"),
      backup_around(zip_of({{"tracker.db", database_bytes("")}, {"settings.json", text}}), "four"));
  sql("DELETE FROM projects");
  ok("backup_restore", {{"password", "four"}, {"path", file("big.zqbackup").string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Big"});
  EXPECT_EQ(util::settings_get().currency, "£");
  // One byte less is a settings file.
  text.erase(text.size() - 2, 1);
  write_bytes(
      file("big.zqbackup"),
      backup_around(zip_of({{"tracker.db", database_bytes("")}, {"settings.json", text}}), "four"));
  ok("backup_restore", {{"password", "four"}, {"path", file("big.zqbackup").string()}});
  EXPECT_EQ(util::settings_get().currency, "$");
}

// Bytes this process has read or written so far, as /proc/self/io counts
// them under `counter` ("rchar:" or "wchar:"); -1 when it cannot be read.
int64_t io_bytes(std::string_view counter) {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value) {
    if (key == counter) return value;
  }
  return -1;
}
int64_t bytes_read() {
  return io_bytes("rchar:");
}
int64_t bytes_written() {
  return io_bytes("wchar:");
}

// A file that is no backup is refused on its first bytes, and an entry that
// is no database before it is inflated whole.
TEST_F(BackupTest, CheapChecksComeBeforeReadingAndInflating) {
  const fs::path big = file("big.bin");
  {
    std::ofstream out(big, std::ios::binary);
    out << "PK\x03\x04";
  }
  fs::resize_file(big, 256u << 20);  // sparse: no disk space, but 256 MiB to read
  const int64_t before = bytes_read();
  ASSERT_GE(before, 0);
  EXPECT_EQ(err("backup_restore", {{"password", "four"}, {"path", big.string()}}),
            "backup.bad_file");
  EXPECT_LT(bytes_read() - before, 1 << 20);

  // 64 MiB of zeros inflate from a few dozen kilobytes; SQLite's buffer for
  // the whole entry would be the first sign of them.
  const std::string zeros(64u << 20, '\0');
  write_bytes(file("bomb.zqbackup"), backup_around(zip_of({{"tracker.db", zeros}}), "four"));
  EXPECT_LT(fs::file_size(file("bomb.zqbackup")), 1u << 20);
  sqlite3_int64 current = 0;
  sqlite3_int64 highest = 0;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 1), SQLITE_OK);
  EXPECT_EQ(err("backup_restore", {{"password", "four"}, {"path", file("bomb.zqbackup").string()}}),
            "backup.bad_file");
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0), SQLITE_OK);
  EXPECT_LT(highest, sqlite3_int64{32} << 20);
}

// Each pass over the envelope checks its tag. A wrong password costs a read,
// never a file of the backup's size; a file changed between the two passes
// (a sync client writing it) is refused, never unpacked unauthenticated.
TEST_F(BackupTest, EachPassOverTheEnvelopeAnswersForItsTag) {
  Bytes noise(8u << 20);
  std::mt19937 random(7);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  write_bytes(file("big.zqbackup"), backup_around(noise, "right"));
  const int64_t before = bytes_written();
  ASSERT_GE(before, 0);
  EXPECT_EQ(err("backup_restore", {{"password", "wrong"}, {"path", file("big.zqbackup").string()}}),
            "backup.bad_password");
  EXPECT_LT(bytes_written() - before, 1 << 20);

  const fs::path path = alpha_backup();
  change_live_data();
  const Bytes whole = read_bytes(path);
  const auto middle = static_cast<std::streamoff>(fs::file_size(path) / 2);
  app::restore_step_hook_set([&](std::string_view step) {
    if (step != "verified") return;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    char c = 0;
    f.seekg(middle);
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x20);
    f.seekp(middle);
    f.write(&c, 1);
  });
  EXPECT_EQ(err("backup_restore", {{"password", "secret"}, {"path", path.string()}}),
            "backup.bad_password");
  app::restore_step_hook_set(nullptr);
  expect_live_unchanged();

  // Shortened between the passes: the second finds the end gone and no tag to vouch.
  for (const uintmax_t kept : {uintmax_t{whole.size()} / 2, uintmax_t{whole.size()} - 1}) {
    SCOPED_TRACE(kept);
    write_bytes(path, whole);
    app::restore_step_hook_set([&](std::string_view step) {
      if (step == "verified") fs::resize_file(path, kept);
    });
    EXPECT_EQ(err("backup_restore", {{"password", "secret"}, {"path", path.string()}}),
              "backup.bad_password");
    app::restore_step_hook_set(nullptr);
    expect_live_unchanged();
  }
}

// The restore's own writes that fail name the data folder, and never read
// as a file that is no backup: the decrypted archive under a file size limit.
TEST_F(BackupTest, AFailedWriteOfTheArchiveNamesTheDataFolder) {
  const fs::path path = alpha_backup();
  change_live_data();
  std::optional<testing_support::FileSizeLimit> full;
  app::restore_step_hook_set([&](std::string_view step) {
    if (step == "verified") full.emplace(1024);
  });
  EXPECT_EQ(err("backup_restore", {{"password", "secret"}, {"path", path.string()}}),
            util::file_error(store_.data(), EFBIG).text);
  app::restore_step_hook_set(nullptr);
  full.reset();
  expect_live_unchanged();
}

// A stored (uncompressed) database entry whose packed size is not its size
// is refused by the cheap check, in our words, before it is read.
TEST_F(BackupTest, AStoredEntryOfAnotherPackedSizeIsNoBackup) {
  add_project("Alpha");
  const std::string database = database_bytes("");
  change_live_data();
  Bytes zip = testing_support::libzip_archive({{"tracker.db", database}}, true);
  // The entry's data runs from its local header to the directory; the
  // packed size (both headers) is made one larger, as if a byte followed.
  const size_t end = zip.size() - 22;
  const size_t central =
      zip[end + 16] | (zip[end + 17] << 8) | (zip[end + 18] << 16) | (size_t{zip[end + 19]} << 24);
  ASSERT_EQ(zip[central + 10], 0);  // stored
  zip.insert(zip.begin() + static_cast<std::ptrdiff_t>(central), uint8_t{0});
  const size_t moved = central + 1;
  auto add_one = [&](size_t at) {
    uint32_t v = zip[at] | (zip[at + 1] << 8) | (zip[at + 2] << 16) | (uint32_t{zip[at + 3]} << 24);
    ++v;
    for (int i = 0; i < 4; ++i)
      zip[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  add_one(18);                    // the local header's packed size
  add_one(moved + 20);            // the directory's
  add_one(zip.size() - 22 + 16);  // where the directory starts
  write_bytes(file("stored.zqbackup"), backup_around(zip, "four"));
  EXPECT_EQ(
      err("backup_restore", {{"password", "four"}, {"path", file("stored.zqbackup").string()}}),
      "backup.bad_file");
  expect_live_unchanged();
}

// The largest backup this program writes holds a 4 GiB archive; one byte more
// is refused unread. At the limit the file is read, after the room check.
TEST_F(BackupTest, ABackupLargerThanAnyWeWriteIsRefusedUnread) {
  constexpr uint64_t kLargest = 48 + 0xFFFFFFFFull;
  util::sys::free_space_set(0);
  for (const uint64_t size : {kLargest, kLargest + 1}) {
    SCOPED_TRACE(size);
    const fs::path path = file("huge.zqbackup");
    write_bytes(path, Bytes{'Z', 'Q', 'B', '1'});
    fs::resize_file(path, size);  // sparse
    const int64_t before = bytes_read();
    EXPECT_EQ(err("backup_restore", {{"password", "four"}, {"path", path.string()}}),
              size == kLargest ? util::file_error(store_.data(), ENOSPC).text : "backup.bad_file");
    EXPECT_LT(bytes_read() - before, 1 << 20);
    fs::remove(path);
  }
}

// The header's page count sizes the database only where the header vouches
// for it (bytes 24 and 92 agree); otherwise SQLite goes by the file's size.
TEST_F(BackupTest, TheHeadersPageCountIsTrustedWhereItVouches) {
  add_project("Alpha");
  const std::string intact = database_bytes("");
  const auto page_size = static_cast<size_t>((uint8_t(intact[16]) << 8) | uint8_t(intact[17]));
  auto set32 = [](std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  };
  // A page more than the vouched count: no database of ours.
  std::string longer = intact + std::string(page_size, '\0');
  // A count that no longer vouches (an older writer): the file's size holds.
  std::string unvouched = intact;
  set32(unvouched, 92, 12345);
  set32(unvouched, 28, static_cast<uint32_t>(intact.size() / page_size + 7));
  change_live_data();
  write_bytes(file("longer.zqbackup"), backup_around(zip_of({{"tracker.db", longer}}), "four"));
  EXPECT_EQ(
      err("backup_restore", {{"password", "four"}, {"path", file("longer.zqbackup").string()}}),
      "backup.bad_file");
  EXPECT_EQ(project_names(), std::vector<std::string>{"Beta"});
  write_bytes(file("unvouched.zqbackup"),
              backup_around(zip_of({{"tracker.db", unvouched}}), "four"));
  ok("backup_restore", {{"password", "four"}, {"path", file("unvouched.zqbackup").string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
}

// A backup of the live database padded with a table of zero blobs: a small
// file whose database inflates to pad_mib MiB more. Built on disk, in pieces.
fs::path padded_backup(const fs::path& dir, int pad_mib) {
  const fs::path db_path = dir / "padded.db";
  const fs::path zip_path = dir / "padded.zip";
  fs::remove(db_path);
  EXPECT_TRUE(db::vacuum_into(db_path).ok());
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &raw), SQLITE_OK);
  const std::string pad =
      "CREATE TABLE pad(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
      "< " +
      std::to_string(pad_mib) + ") INSERT INTO pad SELECT zeroblob(1048576) FROM n";
  EXPECT_EQ(sqlite3_exec(raw, pad.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  int code = 0;
  zip_t* zip = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  EXPECT_NE(zip, nullptr);
  zip_file_add(zip, "tracker.db", zip_source_file(zip, db_path.c_str(), 0, -1), 0);
  EXPECT_EQ(zip_close(zip), 0);
  fs::remove(db_path);
  const fs::path backup = dir / "padded.zqbackup";
  write_bytes(backup, backup_around(read_bytes(zip_path), "four"));
  fs::remove(zip_path);
  return backup;
}

// The highest resident memory of this process since the last reset, in bytes.
int64_t resident_peak() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

// Lowers the high-water mark to what is resident now, so that what earlier
// tests held does not hide what comes next.
bool resident_peak_reset() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return !out.fail();
}

// Neither a large file with our magic nor a small backup whose database
// inflates large is ever held in memory: before the password is known, the
// file is decrypted in pieces to a private file; the database goes from the
// archive to a file of its own in pieces too, and is checked there.
TEST_F(BackupTest, MemoryStaysSmallWhateverTheBackupsSize) {
  constexpr int64_t kBound = int64_t{64} << 20;
  constexpr int kPadMib = 200;
  const fs::path junk = file("junk.zqbackup");
  {
    std::ofstream out(junk, std::ios::binary);
    out << "ZQB1";
  }
  fs::resize_file(junk, uint64_t{kPadMib} << 20);  // sparse: 200 MiB to read, no disk taken
  add_project("Alpha");
  const fs::path padded = padded_backup(file("."), kPadMib);
  EXPECT_LT(fs::file_size(padded), 2u << 20);
  change_live_data();

  ASSERT_TRUE(resident_peak_reset());
  int64_t before = resident_peak();
  EXPECT_EQ(err("backup_restore", {{"password", "four"}, {"path", junk.string()}}),
            "backup.bad_password");
  EXPECT_LT(resident_peak() - before, kBound);
  expect_live_unchanged();

  ASSERT_TRUE(resident_peak_reset());
  before = resident_peak();
  ok("backup_restore", {{"password", "four"}, {"path", padded.string()}});
  EXPECT_LT(resident_peak() - before, kBound);
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n, SUM(length(x)) bytes FROM pad")[0],
            json({{"n", kPadMib}, {"bytes", int64_t{kPadMib} << 20}}));
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
}

// A restore killed while it inflates the database leaves its private file
// beside tracker.db; the next start removes it.
TEST_F(BackupTest, ARestoreKilledWhileUnpackingLeavesNothingAfterTheNextStart) {
  add_project("New");
  const fs::path padded = padded_backup(file("."), 64);
  sql("DELETE FROM projects");
  add_project("Old");
  const fs::path original = store_.data();
  db::CONNECTION.swap_in_memory();  // the copy below is of closed files
  const fs::path folder = original.parent_path() / "unpacking";
  fs::copy(original, folder, fs::copy_options::recursive);
  const pid_t pid = restore_in_child(folder, padded);
  ASSERT_GT(pid, 0);
  auto restore_file = [&] {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().find("restore") != std::string::npos) return true;
    }
    return false;
  };
  bool seen = false;
  for (int i = 0; i < 20'000 && !seen; ++i) {
    seen = restore_file();
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(seen);
  ASSERT_TRUE(WIFSIGNALED(status));
  setenv("ZQX_DATA", folder.c_str(), 1);
  app::backup_leftovers_clean();
  setenv("ZQX_DATA", original.c_str(), 1);
  EXPECT_FALSE(restore_file());
  std::string settings_holds;
  EXPECT_EQ(cut_short_outcome(folder, settings_holds), "Old");
  db::connection_reopen();
}

// A database entry that declares a huge size (in both ZIP headers, and in
// its SQLite header as page size times page count) is refused before any
// room is taken for it: past what Deflate can give from its packed bytes, or
// past the free space on the data folder's disk.
TEST_F(BackupTest, AHugeDeclaredDatabaseIsRefusedBeforeAnyRoomIsTaken) {
  constexpr uint32_t kPage = 65536;
  std::string database = database_bytes("");
  // Random bytes after the database keep the packed entry large: about 600 kB.
  std::mt19937 random(7);
  for (int i = 0; i < 600'000; ++i) database += static_cast<char>(random());
  const std::string settings = util::settings_json(util::settings_get());
  auto huge = [&](uint32_t declared) {
    std::string content = database;
    content[16] = 0;  // a page size of 65536
    content[17] = 1;
    const uint32_t pages = declared / kPage;
    for (int i = 0; i < 4; ++i) {
      content[28 + i] = static_cast<char>(pages >> (24 - 8 * i));
      content[92 + i] = content[24 + i];  // the count is vouched for
    }
    Bytes zip = zip_of({{"tracker.db", content}, {"settings.json", settings}});
    // The first entry's local header opens the archive; the end record (no
    // comment) says where its directory record is.
    const size_t end = zip.size() - 22;
    const size_t central = zip[end + 16] | (zip[end + 17] << 8) | (zip[end + 18] << 16) |
                           (size_t{zip[end + 19]} << 24);
    EXPECT_EQ(zip[central + 2], 1);  // "PK\1\2"
    for (const size_t at : {size_t{22}, central + 24}) {
      for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<uint8_t>(declared >> (8 * i));
    }
    return backup_around(zip, "four");
  };
  const uint32_t large = 8192 * kPage;    // 512 MiB: Deflate could give that from 600 kB
  const uint32_t beyond = 65535 * kPage;  // 4 GiB less a page: it could not
  const std::string no_room = store_.data().string() + ": No space left on device";
  struct Case {
    const char* name;
    uint32_t declared;
    uint64_t free;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"beyond what its packed bytes give", beyond, uint64_t{1} << 40, "backup.bad_file"},
      {"beyond the free space", large, large - 1, no_room},
      // Room enough: inflating finds the entry shorter than it declares.
      {"at the free space", large, large, "Zip archive inconsistent"},
  };
  change_live_data();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(file("huge.zqbackup"), huge(c.declared));
    util::sys::free_space_set(c.free);
    EXPECT_EQ(
        err("backup_restore", {{"password", "four"}, {"path", file("huge.zqbackup").string()}}),
        c.expected);
    util::sys::free_space_set(std::nullopt);
    expect_live_unchanged();
  }
  // No room for the decrypted archive: refused before the file is read.
  const uint64_t body = fs::file_size(file("huge.zqbackup")) - 48;
  util::sys::free_space_set(body - 1);
  const int64_t read_before = bytes_read();
  EXPECT_EQ(err("backup_restore", {{"password", "four"}, {"path", file("huge.zqbackup").string()}}),
            no_room);
  EXPECT_LT(bytes_read() - read_before, 64 << 10);
  util::sys::free_space_set(std::nullopt);
  expect_live_unchanged();
  for (const auto& entry : fs::directory_iterator(store_.data())) {
    EXPECT_EQ(entry.path().filename().string().find("restore"), std::string::npos) << entry.path();
  }
}

// A backup may not be written over a file the program is using, by any name.
TEST_F(BackupTest, ABackupOntoALiveFileIsRefused) {
  set_currency("£");                              // settings.json exists
  sql("INSERT INTO kv(k, v) VALUES ('x', 'y')");  // the log exists
  const fs::path data = store_.data();
  ASSERT_TRUE(fs::exists(data / "tracker.db-wal"));
  fs::create_symlink(data / "tracker.db", file("link.zqbackup"));
  fs::create_hard_link(data / "settings.json", file("hard.zqbackup"));
  for (const fs::path& target :
       {data / "tracker.db", data / "tracker.db-wal", data / "tracker.db-shm",
        data / "settings.json", file("link.zqbackup"), file("hard.zqbackup")}) {
    SCOPED_TRACE(target);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    EXPECT_EQ(err("backup_create", {{"password", "four"}, {"path", target.string()}}), "file.live");
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    if (!S_ISLNK(after.st_mode)) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
  // The database is still the one being written to.
  sql("INSERT INTO kv(k, v) VALUES ('z', 'w')");
  db::connection_reopen();
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM kv WHERE k IN ('x', 'z')")[0]["n"], 2);
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// Tracker operations that come while the data is swapped wait for the new
// database, and nothing the tracker remembered of the old rows survives: an
// End afterwards must not close a restored row that happens to share an id.
TEST_F(BackupTest, TrackingDuringTheSwapWaitsAndForgetsTheReplacedRows) {
  // The backup: closed sessions with ids 1..3, usage rows with ids 1..3.
  for (int i = 0; i < 3; ++i) {
    sql("INSERT INTO sessions(uid, kind, start, end) VALUES (lower(hex(randomblob(12))), 'work', "
        "?1, ?2)",
        {kNow - 9000 + i * 1000, kNow - 8500 + i * 1000});
    sql("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'e', 'a', 't', "
        "'')",
        {kNow - 9000 + i * 1000, kNow - 8500 + i * 1000});
  }
  const fs::path path = file("ids.zqbackup");
  ok("backup_create", {{"password", "four"}, {"path", path.string()}});
  const json restored = db::query_json("SELECT id, start, end FROM sessions ORDER BY id");
  const json restored_usage = db::query_json("SELECT id, start, end FROM app_usage ORDER BY id");

  // Live: other rows; work running in session 2 with usage row 2 open.
  sql("DELETE FROM sessions WHERE id > 1");
  sql("DELETE FROM app_usage WHERE id > 1");
  must(tracker::work_start("timer"));
  {
    std::lock_guard lock(tracker::STATE.mutex);
    ASSERT_EQ(tracker::STATE.s.session, 2);
    tracker::STATE.s.usage = std::make_pair(int64_t{2}, std::string("e||t"));
  }
  store_.system().advance(600);

  // While the tracker is held for the swap another thread asks to end work;
  // once that End has run, and while the restored settings are still being
  // put in place, a second one asks to start.
  // Each caller answers its error, empty when it succeeded: a failure there
  // fails this test alone (thrown on another thread, it would end them all).
  std::vector<std::future<std::string>> callers;
  const auto error_of = [](const auto& result) {
    return result ? std::string() : std::string(result.error());
  };
  std::atomic<bool> ended{false};
  app::restore_step_hook_set([&](std::string_view step) {
    if (step == "swapped") {
      callers.push_back(std::async(std::launch::async, [&] {
        const auto answer = tracker::work_end();
        ended = true;
        return error_of(answer);
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (step == "installed") {
      for (int i = 0; i < 1000 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(ended);
      callers.push_back(std::async(std::launch::async,
                                   [&] { return error_of(tracker::work_start("shortcut")); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  ok("backup_restore", {{"password", "four"}, {"path", path.string()}});
  app::restore_step_hook_set(nullptr);
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_EQ(callers[0].get(), "") << "End";
  EXPECT_EQ(callers[1].get(), "") << "Start";

  // The waiting End found nothing running; the Start opened a row of its own
  // in the restored database.
  std::optional<int64_t> session;
  {
    std::lock_guard lock(tracker::STATE.mutex);
    EXPECT_EQ(tracker::STATE.s.kind, "work");
    EXPECT_FALSE(tracker::STATE.s.usage);
    session = tracker::STATE.s.session;
  }
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, 4);
  store_.system().advance(60);
  must(tracker::work_end());
  json rows = db::query_json("SELECT id, start, end FROM sessions ORDER BY id");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3], json({{"id", 4}, {"start", kNow + 600}, {"end", kNow + 660}}));
  rows.erase(3);
  EXPECT_EQ(rows, restored);
  EXPECT_EQ(db::query_json("SELECT id, start, end FROM app_usage ORDER BY id"), restored_usage);
  // The pages are told to load their data afresh.
  bool told = false;
  for (const auto& event : zq_events()) told = told || event.value("type", "") == "restored";
  EXPECT_TRUE(told);
}

// A backup asked for while a restore is about to swap the data waits for the
// swap: it holds the database and the settings of one state, never the old
// database with the restored settings.
TEST_F(BackupTest, ABackupDuringARestoreHoldsTheDatabaseAndSettingsOfOneState) {
  const fs::path restored = alpha_backup();
  change_live_data();
  std::jthread backup;
  std::atomic<bool> written{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool copying = false;
  app::restore_step_hook_set([&](std::string_view step) {
    if (step == "copying") {
      std::lock_guard lock(mutex);
      copying = true;
      changed.notify_all();
    }
    if (step != "staged") return;
    backup = std::jthread([&] {
      EXPECT_TRUE(app::backup_write(file("during.zqbackup"), "four").ok());
      written = true;
    });
    // The backup has come to its copy, which waits for the settings this
    // restore holds: any database it could get at now, it would copy.
    // Bounded: a backup that fails before its copy never gets there.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return copying; }));
  });
  ok("backup_restore", {{"password", "secret"}, {"path", restored.string()}});
  app::restore_step_hook_set(nullptr);
  backup.join();
  ASSERT_TRUE(written);

  change_live_data();
  ok("backup_restore", {{"password", "four"}, {"path", file("during.zqbackup").string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(util::settings_get().currency, "€");
}

// Another program reading tracker.db keeps the swap from taking the file: the
// restore says so in words the page translates, and the live data stays.
TEST_F(BackupTest, ARestoreWhileAnotherProgramReadsTheDatabaseSaysSo) {
  const fs::path restored = alpha_backup();
  change_live_data();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db::file_path().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM projects", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(err("backup_restore", {{"password", "secret"}, {"path", restored.string()}}),
            "db.in_use");
  expect_live_unchanged();
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ok("backup_restore", {{"password", "secret"}, {"path", restored.string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
}

// The backup's database and its settings go in together or not at all. An
// unreadable settings.json is kept beside itself before it is replaced: when
// the disk has no room left for that copy, the restore ends before the
// database moves, and says why.
TEST_F(BackupTest, TheDatabaseAndTheSettingsGoInTogetherOrNotAtAll) {
  const fs::path restored = alpha_backup();
  change_live_data();
  const fs::path settings = store_.data() / "settings.json";
  const std::string unreadable(64 << 10, '{');
  testing_support::write_text(settings, unreadable);
  // The log in the file, so that the swap itself needs no room.
  sql("PRAGMA wal_checkpoint(TRUNCATE)");
  std::optional<testing_support::FileSizeLimit> full;
  app::restore_step_hook_set([&](std::string_view step) {
    if (step == "staging") full.emplace(4096);
  });
  EXPECT_EQ(err("backup_restore", {{"password", "secret"}, {"path", restored.string()}}),
            std::string("settings.json: ") + std::strerror(EFBIG));
  app::restore_step_hook_set(nullptr);
  full.reset();
  EXPECT_EQ(project_names(), std::vector<std::string>{"Beta"});
  EXPECT_EQ(util::settings_get().currency, "£");
  EXPECT_EQ(testing_support::read_text(settings), unreadable);
  for (const auto& entry : fs::directory_iterator(store_.data())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find("restore") == std::string::npos && name.rfind(".settings", 0) != 0)
        << name;
  }

  // With room again the pair goes in, the unreadable file kept beside.
  ok("backup_restore", {{"password", "secret"}, {"path", restored.string()}});
  EXPECT_EQ(project_names(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(util::settings_get().currency, "€");
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(store_.data())) {
    if (entry.path().filename().string().rfind("settings.json.bad-", 0) == 0) {
      EXPECT_EQ(testing_support::read_text(entry.path()), unreadable);
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
}

// Another program (a shell, a script) that reads tracker.db after a restore
// and closes it must find the program's lock on it: else it takes the
// write-ahead log with it, and every write from then on is lost at exit.
TEST_F(BackupTest, AfterARestoreAnotherReaderLeavesTheLogInPlace) {
  const fs::path restored = alpha_backup();
  change_live_data();
  EXPECT_GE(posix_locks_held(db::file_path()), 1);
  ok("backup_restore", {{"password", "secret"}, {"path", restored.string()}});
  EXPECT_GE(posix_locks_held(db::file_path()), 1);

  const fs::path wal = db::file_path().string() + "-wal";
  ASSERT_TRUE(fs::exists(wal));
  const std::vector<std::string> reader = projects_reader(db::file_path());
  EXPECT_EQ(testing_support::run_program(reader), 1);
  EXPECT_TRUE(fs::exists(wal));
  add_project("After");
  EXPECT_EQ(testing_support::run_program(reader), 2);
  db::connection_reopen();
  EXPECT_EQ(project_names(), (std::vector<std::string>{"Alpha", "After"}));
}

// A restore whose source is one of the live files, by whatever name, is
// refused before any descriptor of the file is opened: closing one would drop
// the database's locks, and the next program that closes tracker.db would
// take the write-ahead log, and every write in it, with it.
TEST_F(BackupTest, ARestoreFromALiveFileNeverOpensIt) {
  add_project("Live");
  const fs::path live = db::file_path();
  const fs::path wal = live.string() + "-wal";
  const fs::path shm = live.string() + "-shm";
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_TRUE(fs::exists(shm));
  fs::create_hard_link(live, file("hard link.zqbackup"));
  fs::create_symlink(live, file("symbolic link.zqbackup"));
  ASSERT_TRUE(testing_support::database_locks_held(live));
  for (const fs::path& source :
       {live, file("hard link.zqbackup"), file("symbolic link.zqbackup"), wal, shm}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(err("backup_restore", {{"password", "secret"}, {"path", source.string()}}),
              util::kLiveFileError);
    EXPECT_TRUE(testing_support::database_locks_held(live));
  }
  const std::vector<std::string> reader = projects_reader(live);
  EXPECT_EQ(testing_support::run_program(reader), 1);
  EXPECT_TRUE(fs::exists(wal));
  db::connection_reopen();
  EXPECT_EQ(project_names(), std::vector<std::string>{"Live"});
}

// The settings follow the database wherever the swap is cut short, and what
// a restore or a settings save left behind goes at the next start.
TEST_F(BackupTest, ASwapCutShortFinishesOrUndoesAtStart) {
  add_project("New");
  set_currency("new");
  const fs::path backup = file("cut.zqbackup");
  ok("backup_create", {{"password", "four"}, {"path", backup.string()}});
  sql("DELETE FROM projects");
  add_project("Old");
  set_currency("old");
  const fs::path original = store_.data();
  db::CONNECTION.swap_in_memory();

  struct Case {
    const char* step;
    const char* holds;
    bool settings_file = true;  // whether the live data folder holds settings.json
  };
  for (const Case& c :
       {Case{"staged", "Old"}, Case{"settings", "Old"}, Case{"swapped", "New"},
        Case{"installed", "New"}, Case{"settings", "Old", false}, Case{"swapped", "New", false}}) {
    SCOPED_TRACE(std::string(c.step) + (c.settings_file ? "" : " without settings.json"));
    const fs::path folder = original.parent_path() / "cut";
    fs::remove_all(folder);
    fs::copy(original, folder, fs::copy_options::recursive);
    if (!c.settings_file) fs::remove(folder / "settings.json");
    // A settings save cut short: its temporary file holds keys.
    testing_support::write_text(folder / "settings.json.tmp", "{\"vault_secret\": \"k\"}");
    const pid_t pid = restore_in_child(folder, backup, c.step);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    setenv("ZQX_DATA", folder.c_str(), 1);
    app::backup_leftovers_clean();
    setenv("ZQX_DATA", original.c_str(), 1);
    std::string settings_holds;
    EXPECT_EQ(cut_short_outcome(folder, settings_holds), c.holds);
    EXPECT_EQ(settings_holds, std::string(c.holds) == "New" ? "new"
                              : c.settings_file             ? "old"
                                                            : "unparsable");
    EXPECT_EQ(fs::exists(folder / "settings.json"),
              std::string(c.holds) == "New" || c.settings_file);
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find("restore") == std::string::npos &&
                  name.find(".tmp") == std::string::npos)
          << name;
    }
  }
  db::connection_reopen();
  util::settings_reset();
}

// The desktop program makes its tray before its set-up, and the tray may
// read the settings first: a restore cut short once its settings were in
// place, before its database, is undone by the set-up, and a save after
// that writes the settings put back, never the ones read before.
TEST_F(BackupTest, ASaveAfterTheStartsUndoKeepsTheSettingsPutBack) {
  add_project("New");
  set_currency("new");
  const fs::path backup = file("cut.zqbackup");
  ok("backup_create", {{"password", "four"}, {"path", backup.string()}});
  sql("DELETE FROM projects");
  add_project("Old");
  set_currency("old");
  const fs::path original = store_.data();
  db::CONNECTION.swap_in_memory();
  const fs::path folder = original.parent_path() / "cut";
  fs::copy(original, folder, fs::copy_options::recursive);
  const pid_t pid = restore_in_child(folder, backup, "settings");
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

  // A fresh process on that folder: the tray's read, the set-up, a save.
  setenv("ZQX_DATA", folder.c_str(), 1);
  util::settings_reset();
  EXPECT_EQ(util::settings_get().currency, "new");
  app::backup_leftovers_clean();
  must(util::settings_update([](util::Settings& s) { s.theme = "dark"; }));
  const auto on_disk = util::settings_parse(testing_support::read_text(folder / "settings.json"));
  setenv("ZQX_DATA", original.c_str(), 1);
  db::connection_reopen();
  util::settings_reset();
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->currency, "old");
  EXPECT_EQ(on_disk->theme, "dark");
}

// After a restore of alpha_backup over change_live_data that answered
// `read`: the live pair is the old one when it failed (its settings, when the
// disk stayed full while they went back, after a start), the backup's when it
// succeeded; the same after a start, with nothing of the restore left.
// Unless `readable` is false (the disk failed every read from some point on,
// the old file's too), at once as well.
void expect_old_or_restored(const util::Result<void>& read, const fs::path& data,
                            bool readable = true) {
  const std::string error = read ? "" : read.error();
  if (readable) {
    EXPECT_EQ(project_names(), std::vector<std::string>{read ? "Alpha" : "Beta"}) << error;
  }
  db::CONNECTION.swap_in_memory();
  app::backup_leftovers_clean();
  db::connection_reopen();
  util::settings_reset();
  EXPECT_EQ(project_names(), std::vector<std::string>{read ? "Alpha" : "Beta"}) << error;
  EXPECT_EQ(util::settings_get().currency, read ? "€" : "£") << error;
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_EQ(entry.path().filename().string().find("restore"), std::string::npos)
        << entry.path() << error;
  }
}

// The whole restore, from the backup file to the swap, with each of the
// program's own writes failing in turn (the archive decrypted beside
// tracker.db, the database inflated, its header, the syncs, then the swap),
// once or for good: it refuses, and the live data stays whole; once no
// write fails, the backup is restored.
TEST_F(BackupTest, AWriteFailingAnywhereInARestoreKeepsTheOldData) {
  const fs::path restored = alpha_backup();
  for (const bool lasting : {false, true}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + (lasting ? ", and every later one," : "") +
                   " failing");
      ASSERT_LT(n, 400u);
      change_live_data();
      util::sys::fail_reset();
      util::sys::fail_nth(n, ENOSPC, lasting);
      const auto read = app::backup_read(restored, "secret");
      const bool reached = util::sys::calls() >= n;
      util::sys::fail_reset();
      expect_old_or_restored(read, store_.data());
      if (!reached) {
        EXPECT_TRUE(read) << read.error();
        break;
      }
    }
  }
}

// The same with each of SQLite's reads failing, and each lock refused as
// while another program holds it: a read that fails is never taken for a
// sound backup, nor for an empty table.
TEST_F(BackupTest, AReadOrLockFailingAnywhereInARestoreKeepsTheOldData) {
  const fs::path restored = alpha_backup();
  testing_support::FaultVfs vfs;
  std::vector<testing_support::Fault> faults = testing_support::read_faults();
  faults.push_back(testing_support::Fault::busy());
  for (const testing_support::Fault& fault : faults) {
    SCOPED_TRACE(fault.name());
    std::optional<util::Result<void>> read;
    testing_support::each_fault_point(
        vfs, fault,
        {[&] { change_live_data(); }, [&] { read.emplace(app::backup_read(restored, "secret")); },
         [&](bool fired) {
           expect_old_or_restored(*read, store_.data(), !fault.lasting);
           if (!fired) {
             EXPECT_TRUE(*read) << read->error();
           }
         }});
  }
}

// The same with each of SQLite's writes failing (the restored database's
// checks and changes on its private file, then the swap).
TEST_F(BackupTest, ADatabaseWriteFailingAnywhereInARestoreKeepsTheOldData) {
  const fs::path restored = alpha_backup();
  testing_support::FaultVfs vfs;
  for (const testing_support::Fault& fault :
       {testing_support::Fault::full(), testing_support::Fault::io(EIO),
        testing_support::Fault::full().and_later()}) {
    std::optional<util::Result<void>> read;
    testing_support::each_fault_point(
        vfs, fault,
        {[&] { change_live_data(); }, [&] { read.emplace(app::backup_read(restored, "secret")); },
         [&](bool fired) {
           expect_old_or_restored(*read, store_.data());
           if (!fired) {
             EXPECT_TRUE(*read) << read->error();
           }
         }});
  }
}

}  // namespace
}  // namespace app_test
