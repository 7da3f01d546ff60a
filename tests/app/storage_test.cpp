// Start-up over data folders that cannot be used: the fallbacks stay, the
// files are left byte for byte as they were, and the user is told once,
// through the shell, what failed, where, and what it means.
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "app/process.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "app/storage_notice.h"
#include "app_fixture.h"
#include "db/connection.h"
#include "support/file_size_limit.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/settings.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;

// Root passes every permission bit, so a read-only folder would not bite. The
// read-only cases take the override away from this thread while they open the
// store (capabilities belong to threads; the store is opened on this one).
class WithoutOverride {
 public:
  WithoutOverride() {
    if (geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) reduced[0].effective &= ~(1u << cap);
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutOverride() {
    if (active_) (void)syscall(SYS_capset, &header_, saved_);
  }
  WithoutOverride(const WithoutOverride&) = delete;
  WithoutOverride& operator=(const WithoutOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// Every file under a folder (or the file itself) with its bytes.
std::map<fs::path, std::string> snapshot(const fs::path& root) {
  std::map<fs::path, std::string> files;
  if (fs::is_regular_file(root)) {
    files[root] = read_text(root);
    return files;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path()] = read_text(entry.path());
  }
  return files;
}

class Storage : public AppTest {
 protected:
  ~Storage() override {
    // Back to the test's own store, so that the next test opens a sound one.
    setenv("ZQX_DATA", store_.data().c_str(), 1);
    db::connection_reopen();
    util::settings_reset();
  }
  // Opens the database and the settings in the folder, as a start does.
  void open_at(const fs::path& data) {
    setenv("ZQX_DATA", data.c_str(), 1);
    db::connection_reopen();
    util::settings_reset();
  }
  testing_support::TempDir root_;
};

TEST_F(Storage, BrokenDataFoldersKeepTheirFilesAndAreToldOnce) {
  const fs::path root = root_.path();
  const std::string garbage(4096, 'x');
  const std::string one_bad_value = "{\n  \"theme\": \"dark\",\n  \"idle_min\": \"5\"\n}";
  struct Case {
    const char* name;
    fs::path data;
    std::function<void()> prepare;
    bool read_only;
    std::vector<std::string> expected;  // pieces of the details, in order
    const char* heading;
  } cases[] = {
      {"data folder is a file", root / "file", [&] { write_text(root / "file", "not a folder"); }, false,
       {"The database " + (root / "file" / "tracker.db").string() + " cannot be opened: ", "Not a directory",
        "empty database in memory: nothing you track will be saved."},
       "Nothing you track will be saved"},
      {"read-only folder", root / "ro", [&] { fs::create_directories(root / "ro"); }, true,
       {"The database " + (root / "ro" / "tracker.db").string() + " cannot be opened: unable to open database file",
        "nothing you track will be saved."},
       "Nothing you track will be saved"},
      {"read-only folder holding a database", root / "ro-db",
       [&] {
         open_at(root / "ro-db");
         sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('a', 'work', 1, 2)");
         db::CONNECTION.swap_in_memory();  // closed, as at the end of a run
       },
       true,
       {"The database " + (root / "ro-db" / "tracker.db").string() + " cannot be used: attempt to write a readonly",
        "Nothing you track is saved until it can be; Hourloom tries again with every change."},
       "Nothing you track is saved for now"},
      {"tracker.db that is not a database", root / "garbage",
       [&] { write_text(root / "garbage" / "tracker.db", garbage); }, false,
       {"The database " + (root / "garbage" / "tracker.db").string() + " cannot be used: file is not a database",
        "Nothing you track is saved until it can be; Hourloom tries again with every change."},
       "Nothing you track is saved for now"},
      {"settings.json with one bad value", root / "settings",
       [&] { write_text(root / "settings" / "settings.json", one_bad_value); }, false,
       {"The settings file " + (root / "settings" / "settings.json").string() + " was not read: ",
        "Hourloom uses the default settings; your settings file was kept as " +
            (root / "settings" / "settings.json.bad-").string()},
       "Your settings were not read"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    if (c.read_only) fs::permissions(c.data, fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = snapshot(c.data);
    shell_.clear();
    {
      std::optional<WithoutOverride> no_override;
      if (c.read_only) no_override.emplace();
      open_at(c.data);
      EXPECT_TRUE(app::storage_notice_raise()) << "the fake answers Continue";
    }
    const auto notices = shell_.calls("problem_notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["title"], "Hourloom \u2014 storage problem");
    EXPECT_EQ(notices[0]["heading"], c.heading);
    const std::string details = notices[0]["details"];
    size_t at = 0;
    for (const auto& piece : c.expected) {
      const size_t found = details.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing \"" << piece << "\" in: " << details;
      if (found != std::string::npos) at = found + piece.size();
    }
    // Nothing that was there is changed: the fallbacks write nothing to the folder.
    const auto after = snapshot(c.data);
    for (const auto& [path, bytes] : before) {
      ASSERT_TRUE(after.count(path)) << path;
      EXPECT_EQ(after.at(path), bytes) << path;
    }
    if (c.read_only) fs::permissions(c.data, fs::perms::owner_all);
  }
  // The rejected settings file is kept byte for byte, and the defaults are in use.
  const auto kept = util::settings_problem();
  ASSERT_TRUE(kept);
  EXPECT_EQ(read_text(kept->kept_as), one_bad_value);
  EXPECT_EQ(util::settings_get().theme, "light");
  // A sound folder raises nothing.
  shell_.clear();
  open_at(root / "sound");
  EXPECT_TRUE(app::storage_notice_raise());
  EXPECT_TRUE(shell_.calls("problem_notice").empty());
}

// The notice speaks the interface's language, and says why sessions were
// not ended in the user's words rather than SQLite's: another program holding
// the data, no room. Only a cause with no words of its own shows SQLite's text.
TEST_F(Storage, TheNoticeSpeaksTheInterfacesLanguageAndNamesTheCause) {
  struct Case {
    const char* name;
    const char* lang;     // the setting
    const char* ui_lang;  // the pages' stored choice, or nullptr
    db::WriteCause cause;
    const char* message;  // SQLite's
    bool unread;          // not even read: whether any were left open is not known
    const char* heading;
    const char* says;  // a piece of the details
    const char* not_says;
  } cases[] = {
      {"English, busy", "en", nullptr, db::WriteCause::busy, "database is locked", false,
       "Sessions left open were not ended",
       "could not be ended: another program is holding Hourloom's data. They count as work until "
       "they are ended; "
       "Hourloom tries again while it runs and at its next start.",
       "locked"},
      {"English, full", "", nullptr, db::WriteCause::full, "disk I/O error", false,
       "Sessions left open were not ended",
       "could not be ended: there is no room left for Hourloom's data.", "I/O"},
      {"English, other", "en", "bn", db::WriteCause::other, "refused by a trigger", false,
       "Sessions left open were not ended", "could not be ended: refused by a trigger.", "\u0995"},
      {"English, not read", "en", nullptr, db::WriteCause::busy, "database is locked", true,
       "Sessions left open could not be looked for",
       "to end the sessions its last run may have left open: another program is holding "
       "Hourloom's data. It tries again while it runs and at its next start, and ends them at the "
       "time that run was last seen.",
       "count as work"},
      {"Bangla by the setting, busy", "bn", nullptr, db::WriteCause::busy, "database is locked", false,
       "খোলা থাকা সেশনগুলো শেষ করা যায়নি", "অন্য একটি প্রোগ্রাম Hourloom-এর ডেটা ধরে রেখেছে", "locked"},
      {"Bangla by the pages' choice, full", "", "bn", db::WriteCause::full,
       "database or disk is full", false, "খোলা থাকা সেশনগুলো শেষ করা যায়নি",
       "Hourloom-এর ডেটার জন্য আর জায়গা নেই", "full"},
      {"Bangla, not read", "bn", nullptr, db::WriteCause::other, "disk I/O error", true,
       "খোলা থাকা সেশনগুলো খুঁজে দেখা যায়নি", " পড়া যায়নি: disk I/O error।", "গণ্য"},
  };
  sql("INSERT INTO sessions(uid, kind, start) VALUES ('u', 'work', ?1)", {kNow - 600});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::must(util::settings_update([&](util::Settings& s) { s.lang = c.lang; }));
    sql("DELETE FROM kv WHERE k = 'ui_lang'");
    if (c.ui_lang != nullptr) sql("INSERT INTO kv(k, v) VALUES ('ui_lang', ?1)", {c.ui_lang});
    const auto notice = app::storage_notice(app::Unclosed{c.message, c.cause, c.unread});
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->heading, c.heading);
    EXPECT_NE(notice->details.find(c.says), std::string::npos) << notice->details;
    EXPECT_EQ(notice->details.find(c.not_says), std::string::npos) << notice->details;
    EXPECT_NE(notice->details.find((store_.data() / "tracker.db").string()), std::string::npos)
        << notice->details;
  }
}

// A database that cannot be used, told in Bangla: the path and the system's
// reason stand as they are within the sentence.
TEST_F(Storage, ABrokenDatabaseIsToldInBangla) {
  testing_support::must(util::settings_update([](util::Settings& s) { s.lang = "bn"; }));
  write_text(root_.path() / "garbage" / "tracker.db", std::string(4096, 'x'));
  setenv("ZQX_DATA", (root_.path() / "garbage").c_str(), 1);
  db::connection_reopen();  // the settings stay those read at start
  const auto notice = app::storage_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Hourloom \u2014 সংরক্ষণে সমস্যা");
  EXPECT_EQ(notice->heading, "আপাতত আপনার ট্র্যাক করা কিছুই সংরক্ষিত হচ্ছে না");
  EXPECT_EQ(notice->details,
            "ডাটাবেস " + (root_.path() / "garbage" / "tracker.db").string() +
                " ব্যবহার করা যাচ্ছে না: file is not a database। এটি ব্যবহার করা না যাওয়া পর্যন্ত "
                "আপনার ট্র্যাক করা কিছুই সংরক্ষিত হবে না; প্রতিটি পরিবর্তনে Hourloom আবার চেষ্টা করে।");
}

// A database that cannot be made at start says why in the user's words too:
// no room (here the largest file the process may write) or another program
// holding the file, in either language, never SQLite's English.
TEST_F(Storage, ADatabaseThatCannotBeMadeNamesTheCause) {
  struct Case {
    const char* name;
    const char* lang;
    bool held;  // another program holds the new file's lock (a wait of seconds), else no room
    const char* says;
    const char* not_says;
  } cases[] = {
      {"English, no room", "en", false,
       "cannot be used: there is no room left for Hourloom's data. ", "I/O"},
      {"Bangla, no room", "bn", false, "ব্যবহার করা যাচ্ছে না: Hourloom-এর ডেটার জন্য আর জায়গা নেই।",
       "I/O"},
      {"Bangla, held", "bn", true,
       "ব্যবহার করা যাচ্ছে না: অন্য একটি প্রোগ্রাম Hourloom-এর ডেটা ধরে রেখেছে।", "locked"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::must(util::settings_update([&](util::Settings& s) { s.lang = c.lang; }));
    const fs::path data = root_.path() / ("new" + std::to_string(round++));
    fs::create_directories(data);
    sqlite3* other = nullptr;
    if (c.held) {
      ASSERT_EQ(sqlite3_open((data / "tracker.db").c_str(), &other), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    setenv("ZQX_DATA", data.c_str(), 1);
    {
      std::optional<testing_support::FileSizeLimit> limit;
      if (!c.held) limit.emplace(16 * 1024);
      db::connection_reopen();  // the settings stay those read before
    }
    sqlite3_close(other);
    const auto notice = app::storage_notice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->details.find(c.says), std::string::npos) << notice->details;
    EXPECT_EQ(notice->details.find(c.not_says), std::string::npos) << notice->details;
    EXPECT_NE(notice->details.find((data / "tracker.db").string()), std::string::npos)
        << notice->details;
  }
}

TEST_F(Storage, QuitAtTheNoticeEndsTheStartBeforeAnythingRuns) {
  write_text(root_.path() / "garbage" / "tracker.db", std::string(4096, 'x'));
  open_at(root_.path() / "garbage");
  shell_.set_notice_answer(false);
  app::runtime().set_manual_time(true);
  app::process_args_set({"hourloom"});
  app::Running running = app::setup();
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_TRUE(shell_.calls("window_show").empty());
  EXPECT_TRUE(shell_.calls("tray_menu_rebuild").empty());
  app::runtime().clear_timers();
}

}  // namespace
}  // namespace app_test
