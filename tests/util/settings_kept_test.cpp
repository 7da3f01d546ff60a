// An unreadable settings.json may hold the user's keys (the vault's among
// them): whatever write fails, and wherever the program is cut short, its
// bytes are still in settings.json or in a copy kept beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "settings_files.h"
#include "support/child.h"
#include "support/fail_points.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace {

namespace fs = std::filesystem;
using settings_testing::in_turn;
using settings_testing::kept_copies;
using testing_support::FreshStore;
using testing_support::must;
using testing_support::read_text;
using testing_support::write_text;

// Not valid JSON, and what a vault's keys look like to a reader that cannot parse them.
const std::string kUnreadable =
    R"({"vault_pub": "abc", "vault_secret": "sealed", "idle_min": 5.0})";

// A fresh process of DISABLED_CutInThisProcess is given the data folder and
// the call it is cut at.
constexpr const char* kChildData = "HL_KEPT_CHILD_DATA";
constexpr const char* kChildCutAt = "HL_KEPT_CHILD_CUT_AT";

void write_unreadable(const fs::path& data) {
  const fs::path file = data / "settings.json";
  write_text(file, kUnreadable);
  // Monday 2 March 2026, 09:00:00: the copy's name follows the file's time.
  fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(1772442000))));
}

// The unreadable bytes are in settings.json or in a whole copy, and no copy
// holds anything else: a copy that could not be written whole is gone.
void expect_not_lost(const fs::path& data, bool cut = false) {
  const std::map<std::string, std::string> kept = kept_copies(data);
  bool found = read_text(data / "settings.json") == kUnreadable;
  for (const auto& [name, bytes] : kept) {
    // A copy cut short while its bytes went in may be left part-written
    // only while settings.json itself still holds them.
    if (bytes != kUnreadable) {
      EXPECT_TRUE(cut && found) << name << " holds " << bytes;
    }
    found = found || bytes == kUnreadable;
  }
  EXPECT_TRUE(found) << "the unreadable settings.json was lost";
}

// As the next start and its first save leave it: settings.json readable,
// the unreadable bytes in a copy beside it.
void expect_kept_after_a_start(const fs::path& data) {
  util::settings_reset();
  must(util::settings_update([](util::Settings& s) { s.theme = "dark"; }));
  EXPECT_EQ(util::settings_parse(read_text(data / "settings.json"))->theme, "dark");
  bool kept = false;
  for (const auto& [name, bytes] : kept_copies(data)) kept = kept || bytes == kUnreadable;
  EXPECT_TRUE(kept);
}

// The load keeps the file first; when that fails, or the file became
// unreadable after the load, every writer that replaces settings.json keeps
// it before it does. Each call of the load and of the writer fails in turn,
// once or for good.
TEST(SettingsKept, AnUnreadableFileIsKeptOrStaysWhereItWasAtEveryFailure) {
  const struct {
    const char* name;
    std::function<util::Result<void>(const fs::path& data)> write;
  } writers[] = {
      {"a save",
       [](const fs::path&) -> util::Result<void> {
         const auto saved = util::settings_update([](util::Settings& s) { s.theme = "ocean"; });
         if (!saved) return util::Error{saved.error()};
         return {};
       }},
      {"a change with a transaction",
       [](const fs::path&) -> util::Result<void> {
         const auto saved = util::settings_update_with(
             [](util::Settings& s) { s.project_id = 7; },
             [](const util::Settings&) -> util::Result<void> { return {}; });
         if (!saved) return util::Error{saved.error()};
         return {};
       }},
      {"a restore's staged file",
       [](const fs::path&) {
         return in_turn([](util::SettingsTurn& turn) -> util::Result<void> {
           auto staged = turn.stage(util::settings_default(), /*keep_previous=*/true);
           if (!staged) return util::Error{staged.error()};
           if (auto installed = turn.install(*staged); !installed) {
             turn.discard(*staged);
             return installed;
           }
           turn.previous_drop();
           return {};
         });
       }},
      {"the start's install of a file written before",
       [](const fs::path& data) {
         const fs::path written = data / "settings.json.restore-xY12zQ";
         write_text(written, util::settings_json(util::settings_default()));
         return in_turn([&](util::SettingsTurn& turn) { return turn.install_written(written); });
       }},
  };
  for (const auto& writer : writers) {
    for (const bool at_load : {true, false}) {
      for (const bool lasting : {false, true}) {
        for (uint64_t n = 1;; ++n) {
          SCOPED_TRACE(std::string(writer.name) +
                       (at_load ? "" : " of a file made unreadable after the load") + ": call " +
                       std::to_string(n) + (lasting ? " and every later one" : "") + " failing");
          ASSERT_LT(n, 50u);
          FreshStore store;  // loads no settings.json
          write_unreadable(store.data());
          util::sys::fail_reset();
          util::sys::fail_nth(n, ENOSPC, lasting);
          if (at_load) util::settings_reset();
          const auto written = writer.write(store.data());
          const bool reached = util::sys::calls() >= n;
          util::sys::fail_reset();
          expect_not_lost(store.data());
          if (!reached) {
            EXPECT_TRUE(written) << written.error();
            break;
          }
          expect_kept_after_a_start(store.data());
        }
      }
    }
  }
}

// Not a test: the load and a save in a fresh process cut at the call the
// parent names (ended by SIGKILL there), or run whole (exit 0).
TEST(SettingsKept, DISABLED_CutInThisProcess) {
  const char* data = std::getenv(kChildData);
  const char* cut_at = std::getenv(kChildCutAt);
  if (data == nullptr || cut_at == nullptr) GTEST_SKIP() << "run by a cut loop";
  setenv("ZQX_DATA", data, 1);
  util::sys::fail_reset();
  util::sys::cut_nth(std::stoull(cut_at));
  util::settings_reset();
  ::_exit(util::settings_update([](util::Settings& s) { s.theme = "ocean"; }) ? 0 : 1);
}

// The same, cut short at each call: the bytes are kept or where they were,
// and the next start keeps them.
TEST(SettingsKept, AnUnreadableFileIsKeptOrStaysWhereItWasWhereverTheProgramIsCut) {
  FreshStore store;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("cut at call " + std::to_string(n));
    ASSERT_LT(n, 50u);
    for (const auto& entry : fs::directory_iterator(store.data())) {
      if (entry.path().filename().string().find("settings") != std::string::npos)
        fs::remove(entry.path());
    }
    write_unreadable(store.data());
    const auto child =
        testing_support::run_test_alone("SettingsKept.DISABLED_CutInThisProcess",
                                        {std::string(kChildData) + "=" + store.data().string(),
                                         std::string(kChildCutAt) + "=" + std::to_string(n)});
    // Ended by a signal: the cut's SIGKILL (a process that did not start
    // would be taken for a cut at every call, and the loop would not end).
    const bool cut = child.exit_code == -1;
    expect_not_lost(store.data(), cut);
    expect_kept_after_a_start(store.data());
    if (!cut) {
      EXPECT_EQ(child.exit_code, 0) << child.output;
      break;
    }
  }
}

}  // namespace
