#include "util/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "db/connection.h"
#include "db/query.h"
#include "settings_files.h"
#include "support/database_locks.h"
#include "support/file_size_limit.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/files/live_files.h"
#include "util/files/whole_file.h"
#include "util/lock_order.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings_testing::kept_copies;
using testing_support::FileSizeLimit;
using testing_support::FreshStore;
using testing_support::must;
using testing_support::read_text;
using testing_support::write_text;

// The names in the data folder that a save's temporary would have.
size_t temporaries(const fs::path& data) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    n += entry.path().filename().string().rfind(".settings.json.hourloom-", 0) == 0 ? 1 : 0;
  }
  return n;
}

TEST(Settings, DefaultsWithoutAFile) {
  FreshStore store;
  const util::Settings s = util::settings_get();
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.idle_min, 5u);
  EXPECT_EQ(s.schedule_days, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(
      s.shots_folder,
      (store.data().parent_path() / "home" / "Documents" / "Hourloom" / "Screenshots").string());
  EXPECT_EQ(s.reports_folder,
            (store.data().parent_path() / "home" / "Documents" / "Hourloom" / "Reports").string());
  EXPECT_FALSE(fs::exists(store.data() / "settings.json"));  // nothing written until a change
}

TEST(Settings, PartialFileKeepsOtherDefaultsAndSaveWritesAll) {
  FreshStore store;
  write_text(store.data() / "settings.json", R"({"theme": "dark", "zoom": 2, "mini_x": -40})");
  util::settings_reset();
  util::Settings s = util::settings_get();
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(s.mini_x, -40);
  EXPECT_EQ(s.currency, "$");
  must(util::settings_update([](util::Settings& r) { r.currency = "\xE0\xA7\xB3"; }));  // ৳
  const json saved = json::parse(read_text(store.data() / "settings.json"));
  EXPECT_EQ(saved.size(), 52u);
  EXPECT_FALSE(saved.contains("zoom"));
  EXPECT_EQ(saved["theme"], "dark");
  EXPECT_EQ(saved["currency"], "\xE0\xA7\xB3");
}

// The defaults as a positional array, with `extra` more elements.
std::string positional_defaults(int extra) {
  const auto ordered = nlohmann::ordered_json::parse(util::settings_json(util::settings_default()));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [key, value] : ordered.items()) list.push_back(value);
  for (int i = 0; i < extra; ++i) list.push_back(1);
  return list.dump();
}

TEST(Settings, RejectedFilesFallBackToDefaultsWhole) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"text for a number", R"({"theme": "dark", "idle_min": "5"})"},
      {"fraction for an integer", R"({"theme": "dark", "idle_min": 5.0})"},
      {"exponent for an integer", R"({"theme": "dark", "idle_min": 5e0})"},
      {"negative unsigned", R"({"theme": "dark", "idle_min": -1})"},
      {"above 32 bits", R"({"theme": "dark", "idle_min": 4294967296})"},
      {"quality above 255", R"({"theme": "dark", "shots_quality": 256})"},
      {"list element above 255", R"({"theme": "dark", "schedule_days": [1, 256]})"},
      {"mini_x beyond 32 bits", R"({"theme": "dark", "mini_x": 2147483648})"},
      {"null for a boolean", R"({"theme": "dark", "sound": null})"},
      {"repeated key", R"({"theme": "dark", "theme": "dark"})"},
      {"trailing text", R"({"theme": "dark"} x)"},
      {"two values", R"({"theme": "dark"}{})"},
      {"a number", "5"},
      {"a text", R"("dark")"},
      {"null", "null"},
      {"53 array elements", positional_defaults(1)},
      {"nesting deeper than 128",
       R"({"theme": "dark", "zoom": )" + std::string(129, '[') + std::string(129, ']') + "}"},
      {"invalid UTF-8", "{\"theme\": \"da\xFFrk\"}"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    FreshStore store;
    write_text(store.data() / "settings.json", c.text);
    util::settings_reset();
    EXPECT_EQ(util::settings_get(), util::settings_default()) << c.name;
  }
}

TEST(Settings, AcceptedEdgeValues) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"white space after the value", "{\"theme\": \"dark\"} \r\n\t"},
      {"repeated unknown key", R"({"theme": "dark", "zoom": 1, "zoom": 2})"},
      {"deep but within 128",
       R"({"theme": "dark", "zoom": )" + std::string(127, '[') + std::string(127, ']') + "}"},
      {"array form", R"(["dark", "bn", 7])"},
      {"all 52 positional", "[\"dark\"" + positional_defaults(0).substr(8)},
  };
  for (const auto& c : cases) {
    auto parsed = util::settings_parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
    EXPECT_EQ(parsed->theme, "dark") << c.name;
  }
  auto array = util::settings_parse(R"(["dark", "bn", 7])");
  EXPECT_EQ(array->lang, "bn");
  EXPECT_EQ(array->idle_min, 7u);
  EXPECT_EQ(array->idle_mode, "ask");
  auto extremes = util::settings_parse(
      R"({"idle_min": 4294967295, "project_id": -9223372036854775808, "mini_y": -2147483648})");
  ASSERT_TRUE(extremes.ok());
  EXPECT_EQ(extremes->idle_min, 4294967295u);
  EXPECT_EQ(extremes->project_id, INT64_MIN);
  EXPECT_EQ(extremes->mini_y, INT32_MIN);
}

TEST(Settings, WriterFormatIsExact) {
  util::Settings s = util::settings_default();
  s.shots_folder = "/docs/Screenshots";
  s.reports_folder = "/docs/Reports";
  s.your_name = "Ann \"A\"\\\n\x01\x7F";
  s.task_id = 7;
  const std::string text = util::settings_json(s);
  EXPECT_EQ(text.substr(0, 40), "{\n  \"theme\": \"light\",\n  \"lang\": \"\",\n  \"i");
  EXPECT_NE(text.find("  \"schedule_days\": [\n    1,\n    2,\n    3,\n    4,\n    5\n  ],\n"),
            std::string::npos);
  EXPECT_NE(text.find("  \"mini_x\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"your_name\": \"Ann \\\"A\\\"\\\\\\n\\u0001\x7F\",\n"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 16), "  \"task_id\": 7\n}");
  EXPECT_NE(text.back(), '\n');
  s.schedule_days.clear();
  EXPECT_NE(util::settings_json(s).find("\"schedule_days\": [],\n"), std::string::npos);
  // The writer's output reads back to the same record.
  auto back = util::settings_parse(util::settings_json(s));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(Settings, ValueIsSortedAndRoundTrips) {
  const util::Settings d = util::settings_default();
  const json v = util::settings_value(d);
  EXPECT_EQ(v.size(), 52u);
  EXPECT_EQ(v.begin().key(), "activity_tracking");
  EXPECT_EQ(std::next(v.begin()).key(), "app_tracking");
  EXPECT_TRUE(v["mini_x"].is_null());
  json patched = v;
  patched["idle_min"] = 9;
  auto back = util::settings_from_value(patched);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->idle_min, 9u);
  patched["idle_min"] = "9";
  auto bad = util::settings_from_value(patched);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("idle_min"), std::string::npos);
}

// Each unreadable settings file (it may hold the vault's keys) is kept under a
// name of its own before a save replaces it; no kept file is ever overwritten,
// not even one with the same modification time or one from an older version.
TEST(Settings, EveryUnreadableFileIsKeptBesideBeforeItIsReplaced) {
  FreshStore store;
  const fs::path file = store.data() / "settings.json";
  // Monday 2 March 2026, 09:00:00 UTC (the tests run with TZ=UTC).
  const fs::file_time_type mtime =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1772442000)));
  const std::string first_name = "settings.json.bad-20260302-090000";
  const std::string first = R"({"vault_pub": "abc", "vault_secret": "sealed", "idle_min": 5.0})";
  write_text(store.data() / "settings.json.bad", "kept by an older version");
  write_text(file, first);
  fs::last_write_time(file, mtime);
  util::settings_reset();
  EXPECT_EQ(util::settings_get().vault_secret, "");
  must(util::settings_update([](util::Settings& s) { s.theme = "ocean"; }));
  EXPECT_EQ(util::settings_get().theme, "ocean");
  EXPECT_EQ(kept_copies(store.data()),
            (std::map<std::string, std::string>{{"settings.json.bad", "kept by an older version"},
                                                {first_name, first}}));

  const std::string second = R"({"vault_pub": "def", "vault_secret": "other")";
  write_text(file, second);
  fs::last_write_time(file, mtime);  // the same second: the name is taken
  must(util::settings_update([](util::Settings& s) { s.theme = "dark"; }));
  const std::string third = "garbage";
  write_text(file, third);
  fs::last_write_time(file, mtime);
  must(util::settings_update([](util::Settings& s) { s.theme = "light"; }));

  EXPECT_EQ(kept_copies(store.data()),
            (std::map<std::string, std::string>{{"settings.json.bad", "kept by an older version"},
                                                {first_name, first},
                                                {first_name + "-2", second},
                                                {first_name + "-3", third}}));
  EXPECT_EQ(util::settings_parse(read_text(file))->theme, "light");
  // A readable file is replaced without a copy.
  must(util::settings_update([](util::Settings& s) { s.theme = "dark"; }));
  EXPECT_EQ(kept_copies(store.data()).size(), 4u);
  EXPECT_EQ(temporaries(store.data()), 0u);
}

// The copies kept by earlier starts have names this run did not make: one
// may be a link to tracker.db. Comparing it with the file to keep must not
// open it, since closing any descriptor of the database drops its locks.
TEST(Settings, AKeptCopysNameThatLeadsToTheDatabaseIsNotOpened) {
  FreshStore store;
  must(db::execute("INSERT INTO projects(uid, name, created) VALUES ('u1', 'kept', 1)"));
  const fs::path database = db::file_path();
  ASSERT_TRUE(testing_support::database_locks_held(database));
  const fs::path file = store.data() / "settings.json";
  write_text(file, "garbage");
  fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(1772442000))));
  const std::string first_name = "settings.json.bad-20260302-090000";
  fs::create_hard_link(database, store.data() / first_name);
  util::settings_reset();

  must(util::settings_update([](util::Settings& s) { s.theme = "ocean"; }));
  EXPECT_TRUE(testing_support::database_locks_held(database));
  EXPECT_EQ(read_text(store.data() / (first_name + "-2")), "garbage");
  EXPECT_TRUE(fs::equivalent(store.data() / first_name, database));
}

// What a writer running on a thread of its own answered: "" for a success.
// The test checks it where it stands, so that a failure fails this test
// alone (must() throws, and a throw leaving a thread ends the program).
std::string failure_of(const util::Result<util::Settings>& saved) {
  return saved ? "" : saved.error();
}

TEST(Settings, ConcurrentWritersLeaveTheNewestRecordOnDisk) {
  FreshStore store;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        const auto saved = util::settings_update(
            [&](util::Settings& s) { s.idle_min = static_cast<uint32_t>(t * 1000 + i); });
        EXPECT_EQ(failure_of(saved), "");
      }
    });
  }
  for (auto& w : writers) w.join();
  auto on_disk = util::settings_parse(read_text(store.data() / "settings.json"));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(*on_disk, util::settings_get());
}

// A writer held before its turn while a newer change is saved: its change
// lands on the newer record, never an older copy over it.
TEST(Settings, ADelayedOlderSaveNeverLandsOverANewerOne) {
  FreshStore store;
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  int calls = 0;
  util::settings_set_save_gate([&] {
    std::unique_lock lock(m);
    if (calls++ != 0) return;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::thread older([] {
    EXPECT_EQ(failure_of(util::settings_update([](util::Settings& s) { s.theme = "ocean"; })), "");
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  must(util::settings_update([](util::Settings& s) { s.currency = "EUR"; }));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  older.join();
  util::settings_set_save_gate(nullptr);
  auto on_disk = util::settings_parse(read_text(store.data() / "settings.json"));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->theme, "ocean");
  EXPECT_EQ(on_disk->currency, "EUR");
}

// A writer gets the reason of the step that
// failed, named after settings.json, and the record stays as it was. An
// unreadable settings.json that cannot be kept is not replaced, and the reason
// is the keeping's, not whatever the clean-up after it left behind.
TEST(Settings, AWriterHearsWhySettingsJsonWasNotWritten) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    const char* error;
    rlim_t file_size_limit = RLIM_INFINITY;
  } cases[] = {
      {"a full disk (a file size limit)", [](const fs::path&) {}, "settings.json: File too large",
       4},
      {"settings.json is a folder",
       [](const fs::path& data) { fs::create_directories(data / "settings.json" / "x"); },
       "settings.json: Is a directory"},
      {"unreadable file, every name to keep it under taken",
       [](const fs::path& data) {
         write_text(data / "settings.json", "garbage");
         fs::last_write_time(data / "settings.json",
                             std::chrono::file_clock::from_sys(
                                 std::chrono::sys_seconds(std::chrono::seconds(1772442000))));
         const std::string base = "settings.json.bad-20260302-090000";
         for (int n = 1; n <= 100; ++n) {
           fs::create_directories(data / (n == 1 ? base : base + "-" + std::to_string(n)) / "x");
         }
       },
       "settings.json: File exists"},
  };
  for (const auto& c : cases) {
    FreshStore store;
    c.arrange(store.data());
    util::settings_reset();
    const util::Settings before = util::settings_get();
    const fs::path file = store.data() / "settings.json";
    const std::string file_before = fs::is_regular_file(file) ? read_text(file) : "";
    std::optional<FileSizeLimit> limit;
    if (c.file_size_limit != RLIM_INFINITY) limit.emplace(c.file_size_limit);
    const auto saved = util::settings_update([](util::Settings& s) { s.theme = "ocean"; });
    limit.reset();
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
    EXPECT_EQ(util::settings_get(), before) << c.name;
    EXPECT_EQ(fs::is_regular_file(file) ? read_text(file) : "", file_before) << c.name;
    EXPECT_EQ(temporaries(store.data()), 0u) << c.name;
  }
}

// Every writer answers its save: the record in memory stays the one the file
// holds, which is the one the next start reads.
TEST(Settings, ASaveThatFailsIsAnsweredAndTheRecordStaysAsSaved) {
  FreshStore store;
  must(util::settings_update([](util::Settings& s) { s.theme = "ocean"; }));
  fs::remove_all(store.data());
  write_text(store.data(), "not a folder");  // the data folder is a file now
  const auto saved = util::settings_update([](util::Settings& s) { s.theme = "dark"; });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "settings.json: Not a directory");
  EXPECT_EQ(util::settings_get().theme, "ocean");
  // The writer beside a transaction stops before the transaction runs.
  bool ran_between = false;
  const auto with =
      util::settings_update_with([](util::Settings& s) { s = util::settings_default(); },
                                 [&](const util::Settings&) -> util::Result<void> {
                                   ran_between = true;
                                   return {};
                                 });
  EXPECT_FALSE(with);
  EXPECT_FALSE(ran_between);
  EXPECT_EQ(util::settings_get().theme, "ocean");
  fs::remove(store.data());
}

// The text of a settings object whose "zoom" member nests `levels` arrays,
// so that the whole text nests one level more.
std::string nested(int levels) {
  return R"({"theme": "dark", "zoom": )" + std::string(levels, '[') + std::string(levels, ']') +
         "}";
}

TEST(Settings, NestingUpTo128LevelsIsRead) {
  EXPECT_TRUE(util::settings_parse(nested(127)).ok()) << "128 levels";
  EXPECT_FALSE(util::settings_parse(nested(128)).ok()) << "129 levels";
}

TEST(Settings, EightBitValuesUpTo255) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"shots_quality": 255})", true},      {R"({"shots_quality": 256})", false},
      {R"({"schedule_days": [0, 255]})", true}, {R"({"schedule_days": [256]})", false},
      {R"({"schedule_days": [-1]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::settings_parse(c.text).ok(), c.ok) << c.text;
  EXPECT_EQ(util::settings_parse(R"({"shots_quality": 255})")->shots_quality, 255);
  EXPECT_EQ(util::settings_parse(R"({"schedule_days": [0, 255]})")->schedule_days,
            (std::vector<uint8_t>{0, 255}));
}

TEST(Settings, SignedThirtyTwoBitPositionsAtBothEnds) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"mini_x": -2147483648})", true},
      {R"({"mini_x": -2147483649})", false},
      {R"({"mini_y": 2147483647})", true},
      {R"({"mini_y": 2147483648})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::settings_parse(c.text).ok(), c.ok) << c.text;
}

// The settings' two names are live files: a file the user chooses never
// takes the place of settings.json or of the name the file a restore
// replaces waits under, whether it exists or not.
TEST(Settings, NoChosenFileTakesThePlaceOfEitherSettingsFile) {
  FreshStore store;
  util::live_files_forget();
  util::settings_live_files_register();
  for (const char* name : {"settings.json", "settings.json.before-restore"}) {
    SCOPED_TRACE(name);
    const auto done =
        util::replace_file(store.data() / name, "export", {.mode = 0644, .chosen = true});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), util::kLiveFileError);
    EXPECT_FALSE(fs::exists(store.data() / name));
  }
  EXPECT_TRUE(util::replace_file(store.data() / "settings.json.csv", "export",
                                 {.mode = 0644, .chosen = true}));
}

// A change that lands with a transaction: the file goes into place only
// after the transaction succeeded; when it fails, or the staging does,
// settings.json, the record and the folder stay as they were.
TEST(Settings, AChangeStagedForATransactionLandsWithItOrNotAtAll) {
  FreshStore store;
  const fs::path file = store.data() / "settings.json";
  must(util::settings_update([](util::Settings& s) { s.project_id = 3; }));
  const std::string stored = read_text(file);

  int ran = 0;
  std::string file_during;
  const auto refused =
      util::settings_update_with([](util::Settings& s) { s.project_id.reset(); },
                                 [&](const util::Settings& next) -> util::Result<void> {
                                   ++ran;
                                   file_during = read_text(file);
                                   EXPECT_EQ(next.project_id, std::nullopt);
                                   return util::Error{"database or disk is full"};
                                 });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "database or disk is full");
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(file_during, stored) << "the file goes in only after the transaction";
  EXPECT_EQ(read_text(file), stored);
  EXPECT_EQ(util::settings_get().project_id, 3);
  EXPECT_EQ(temporaries(store.data()), 0u);

  {
    const FileSizeLimit full(16);
    const auto unstaged =
        util::settings_update_with([](util::Settings& s) { s.project_id.reset(); },
                                   [&](const util::Settings&) -> util::Result<void> {
                                     ++ran;
                                     return {};
                                   });
    ASSERT_FALSE(unstaged);
    EXPECT_EQ(unstaged.error(), "settings.json: File too large");
  }
  EXPECT_EQ(ran, 1) << "no transaction runs for a change settings.json cannot take";
  EXPECT_EQ(read_text(file), stored);
  EXPECT_EQ(temporaries(store.data()), 0u);

  const auto landed = util::settings_update_with([](util::Settings& s) { s.project_id.reset(); },
                                                 [&](const util::Settings&) -> util::Result<void> {
                                                   ++ran;
                                                   file_during = read_text(file);
                                                   return {};
                                                 });
  ASSERT_TRUE(landed) << landed.error();
  EXPECT_EQ(file_during, stored);
  EXPECT_EQ(util::settings_parse(read_text(file))->project_id, std::nullopt);
  EXPECT_EQ(util::settings_get().project_id, std::nullopt);
  util::settings_reset();
  EXPECT_EQ(util::settings_get().project_id, std::nullopt);
  EXPECT_EQ(temporaries(store.data()), 0u);

  // A change that changes nothing writes nothing, and answers the transaction.
  fs::remove(file);
  const auto same = util::settings_update_with(
      [](util::Settings&) {},
      [](const util::Settings&) -> util::Result<void> { return util::Error{"refused"}; });
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "refused");
  EXPECT_FALSE(fs::exists(file));
}

// Reading or changing the settings while holding the tracker's lock can
// deadlock against a restore, which holds the settings while it takes the
// tracker's: the order is checked where it can be broken.
TEST(SettingsDeathTest, ReadingTheSettingsUnderALaterLockEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FreshStore store;
  util::RankedMutex<util::LockRank::tracker> tracker_lock;
  EXPECT_DEATH(
      {
        std::lock_guard held(tracker_lock);
        (void)util::settings_get();
      },
      "lock order broken: the settings' lock taken while holding the tracker's lock");
  EXPECT_DEATH(
      {
        std::lock_guard held(tracker_lock);
        (void)util::settings_update([](util::Settings& s) { s.theme = "dark"; });
      },
      "lock order broken");
  EXPECT_DEATH(
      {
        util::RankedMutex<util::LockRank::choice> choice;
        util::settings_read([&](const util::Settings&) { std::lock_guard late(choice); });
      },
      "lock order broken: the current project's lock taken while holding the settings' lock");
  // In order, and after the later lock is let go, nothing is said.
  util::RankedMutex<util::LockRank::choice> choice;
  {
    std::lock_guard first(choice);
    util::settings_read([&](const util::Settings&) { std::lock_guard then(tracker_lock); });
  }
  { std::lock_guard held(tracker_lock); }
  EXPECT_EQ(util::settings_get().theme, "light");
  EXPECT_FALSE(util::lock_rank_held(util::LockRank::tracker));
}

}  // namespace
