// The steps a writer's turn takes on settings.json for a change that lands
// with other data: each either does its whole part or leaves the folder as
// it found it, and what a later turn must finish stays for it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "settings_files.h"
#include "support/fail_points.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace {

namespace fs = std::filesystem;
using settings_testing::settings_files;
using testing_support::FreshStore;
using testing_support::must;
using testing_support::read_text;
using testing_support::write_text;

// Runs `steps` in a writer's turn that keeps the record as it is.
void in_turn(const std::function<void(util::SettingsTurn&)>& steps) {
  must(settings_testing::in_turn([&](util::SettingsTurn& turn) -> util::Result<void> {
    steps(turn);
    return {};
  }));
}

util::Settings with_currency(const std::string& currency) {
  util::Settings record = util::settings_default();
  record.currency = currency;
  return record;
}

// The staged file is the one a rename puts in place after the transaction's
// COMMIT, when nothing can go back: it is written and synced before the
// transaction runs, and a failure of either step stops the change there.
TEST(SettingsTurn, ATransactionRunsOnlyOnceTheStagedFileIsWrittenAndSynced) {
  FreshStore store;
  must(util::settings_update([](util::Settings& s) { s.project_id = 3; }));
  util::sys::fail_reset();
  uint64_t before_transaction = 0;
  must(util::settings_update_with([](util::Settings& s) { s.project_id = 4; },
                                  [&](const util::Settings&) -> util::Result<void> {
                                    before_transaction = util::sys::calls();
                                    return {};
                                  }));
  EXPECT_EQ(before_transaction, 2u) << "the staged file's write and its sync";

  for (uint64_t n = 1; n <= before_transaction; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " failing");
    const std::map<std::string, std::string> before = settings_files(store.data());
    util::sys::fail_reset();
    util::sys::fail_nth(n, EIO);
    bool ran = false;
    const auto changed =
        util::settings_update_with([](util::Settings& s) { s.project_id = 5; },
                                   [&](const util::Settings&) -> util::Result<void> {
                                     ran = true;
                                     return {};
                                   });
    util::sys::fail_reset();
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "settings.json: Input/output error");
    EXPECT_FALSE(ran);
    EXPECT_EQ(util::settings_get().project_id, 4);
    EXPECT_EQ(settings_files(store.data()), before);
  }
}

// A staging that fails at any of its writes, syncs or links leaves no staged
// copy (it may hold the vault's keys) and no second name: settings.json as it
// was, and an unreadable one kept beside it when that step got through.
TEST(SettingsTurn, AStagingThatFailsAnywhereLeavesNothingBehind) {
  for (const std::string& original :
       {util::settings_json(with_currency("old")), std::string("garbage")}) {
    for (const bool lasting : {false, true}) {
      for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(original.substr(0, 8) + ": call " + std::to_string(n) +
                     (lasting ? " and later" : "") + " failing");
        ASSERT_LT(n, 50u);
        FreshStore store;
        write_text(store.data() / "settings.json", original);
        util::sys::fail_reset();
        util::sys::fail_nth(n, ENOSPC, lasting);
        std::optional<util::Result<util::SettingsStaged>> staged;
        std::map<std::string, std::string> while_staged;
        in_turn([&](util::SettingsTurn& turn) {
          staged.emplace(turn.stage(with_currency("new"), /*keep_previous=*/true));
          while_staged = settings_files(store.data());
          if (*staged) turn.discard(**staged);
        });
        const bool reached = util::sys::calls() >= n;
        util::sys::fail_reset();

        std::map<std::string, std::string> left = settings_files(store.data());
        EXPECT_EQ(left["settings.json"], original);
        left.erase("settings.json");
        for (const auto& [name, bytes] : left) {
          EXPECT_EQ(name.rfind("settings.json.bad-", 0), 0u) << name;
          EXPECT_EQ(bytes, original) << name;
        }
        if (!reached) {
          ASSERT_TRUE(*staged) << staged->error();
          EXPECT_EQ(while_staged["settings.json.before-restore"], original);
          EXPECT_EQ(while_staged[(*staged)->path.filename().string()],
                    util::settings_json(with_currency("new")));
          break;
        }
        EXPECT_FALSE(*staged);
      }
    }
  }
}

// Putting back what a staged file replaced: the old file by its second name,
// or no file when there was none. When the old file cannot come back, the
// answer says so, and the installed one stays, for the next start to try
// again.
TEST(SettingsTurn, PuttingBackAnswersWhetherTheReplacedFileIsBack) {
  const struct {
    const char* name;
    bool kept_before;
    std::optional<std::string> previous;  // settings.json.before-restore
    int refused;                          // the rename fails with this
    std::string error;
    std::optional<std::string> after;  // settings.json
  } cases[] = {
      {"the replaced file back", true, "old", 0, "", "old"},
      {"the replaced file gone", true, std::nullopt, 0, "settings.json: No such file or directory",
       "staged"},
      {"the rename refused", true, "old", EROFS, "settings.json: Read-only file system", "staged"},
      {"none replaced: the staged file goes", false, std::nullopt, 0, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStore store;
    const fs::path file = store.data() / "settings.json";
    const fs::path previous = store.data() / "settings.json.before-restore";
    write_text(file, "staged");
    if (c.previous) write_text(previous, *c.previous);
    util::sys::fail_reset();
    if (c.refused != 0) util::sys::fail_nth(1, c.refused);
    std::optional<util::Result<void>> back;
    in_turn([&](util::SettingsTurn& turn) { back.emplace(turn.put_back(c.kept_before)); });
    util::sys::fail_reset();
    EXPECT_EQ(*back ? "" : back->error(), c.error);
    EXPECT_EQ(fs::exists(file) ? std::optional(read_text(file)) : std::nullopt, c.after);
    if (!c.error.empty() && c.previous) {
      EXPECT_EQ(read_text(previous), *c.previous);
    }
    if (c.error.empty()) {
      EXPECT_FALSE(fs::exists(previous));
    }
  }
  // Nothing to put back, nothing there: done.
  FreshStore store;
  in_turn([&](util::SettingsTurn& turn) { EXPECT_TRUE(turn.put_back(false)); });
}

// A file written earlier (by a restore cut short) goes in place of
// settings.json, an unreadable one kept first. When it cannot go in, it
// stays where it is, and so does settings.json: a later turn puts it in.
TEST(SettingsTurn, AWrittenFileThatCannotGoInStaysForTheNextTry) {
  const struct {
    const char* name;
    std::string live;
    int error;
    std::string answer;
  } cases[] = {
      {"no room to keep an unreadable settings.json", "garbage", ENOSPC,
       "settings.json: No space left on device"},
      {"the rename refused", util::settings_json(with_currency("old")), EROFS,
       "settings.json: Read-only file system"},
  };
  const std::string restored = util::settings_json(with_currency("restored"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStore store;
    const fs::path written = store.data() / "settings.json.restore-xY12zQ";
    write_text(store.data() / "settings.json", c.live);
    write_text(written, restored);
    util::sys::fail_reset();
    util::sys::fail_nth(1, c.error);
    in_turn([&](util::SettingsTurn& turn) {
      const auto installed = turn.install_written(written);
      EXPECT_EQ(installed ? "" : installed.error(), c.answer);
    });
    util::sys::fail_reset();
    EXPECT_EQ(settings_files(store.data()),
              (std::map<std::string, std::string>{{"settings.json", c.live},
                                                  {"settings.json.restore-xY12zQ", restored}}));

    in_turn([&](util::SettingsTurn& turn) { must(turn.install_written(written)); });
    std::map<std::string, std::string> left = settings_files(store.data());
    EXPECT_EQ(left["settings.json"], restored);
    left.erase("settings.json");
    if (c.live == "garbage") {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left.begin()->second, "garbage") << "the unreadable file is kept";
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

}  // namespace
