// The update and folder commands as a page calls them: check_update,
// install_update, get_state's pending version, choose_folder, and the update
// loop's own check.
#include <thread>

#include "app/runtime.h"
#include "app/setup.h"
#include "app_fixture.h"
#include "app/process.h"
#include "tracker/state.h"
#include "update_server.h"
#include "updater/updater.h"
#include "util/paths.h"

namespace update_test {
namespace {

namespace fs = std::filesystem;
using app_test::err;
using app_test::ok;
using nlohmann::json;

// Fixture for each command test. It keeps its own temp folder, serves a marker installer as
// setup.run from a local HTTPS server, and resets the updater's pending state on both ends of
// every test.
class Commands : public app_test::AppTest {
 protected:
  // pki() makes the test certificates once and sets ZQX_UPDATE_CA_FILE. The rest clears
  // ZQX_AUTOUPDATE and the pending update so a test starts from a known state, whatever ran
  // before.
  Commands() {
    (void)pki();  // before the shared client is built: it trusts the test authority
    // TMPDIR and XDG_CACHE_HOME point into tmp_, so anything the commands write there stays in
    // this test's folder and goes away with it.
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp_.path() / "cache").c_str(), 1);
    unsetenv("ZQX_AUTOUPDATE");
    updater::pending_clear();
    marker_ = tmp_.path() / "marker";
    // The installer bytes are kept because manifest() hashes these same bytes. The sha256 in a
    // published manifest only matches when both use the one string.
    installer_ = marker_installer(marker_);
    server_.put("setup.run", installer_);
  }
  // ZQX_UPDATE_URL is unset here because publish() sets it to this test's server, which stops when
  // the fixture is destroyed.
  ~Commands() override {
    unsetenv("TMPDIR");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("ZQX_UPDATE_URL");
    updater::pending_clear();
  }
  // The manifest file is written before the URL is set, so the URL never names a file the server
  // lacks.
  void publish(const json& manifest) {
    server_.put("latest.json", manifest.dump());
    setenv("ZQX_UPDATE_URL", server_.url("/latest.json").c_str(), 1);
  }

  testing_support::TempDir tmp_;
  Server server_;
  fs::path marker_;
  std::string installer_;
};

// Port 1 on loopback has nothing listening, so the first check gives "error". The same version as
// the running one gives "latest". A higher "1.1.0" gives "ready", and get_state then reports it as
// update_ready.
TEST_F(Commands, CheckUpdateAnswersStateCurrentAndReady) {
  setenv("ZQX_UPDATE_URL", "https://127.0.0.1:1/latest.json", 1);
  EXPECT_EQ(ok("check_update"), (json{{"state", "error"}, {"current", HL_TEST_VERSION}, {"ready", nullptr}}));
  publish(manifest(HL_TEST_VERSION, server_.url("/setup.run"), installer_));
  EXPECT_EQ(ok("check_update"), (json{{"state", "latest"}, {"current", HL_TEST_VERSION}, {"ready", nullptr}}));
  EXPECT_EQ(ok("get_state")["update_ready"], nullptr);
  publish(manifest("1.1.0", server_.url("/setup.run"), installer_));
  EXPECT_EQ(ok("check_update"), (json{{"state", "ready"}, {"current", HL_TEST_VERSION}, {"ready", "1.1.0"}}));
  EXPECT_EQ(ok("get_state")["update_ready"], "1.1.0");
}

// With no update ready, install_update fails and leaves the work session and the exit code as they
// were. After a ready check it answers null, sets exit code 0 and leaves no session open.
TEST_F(Commands, InstallUpdateEndsWorkAndQuitsOnlyOnceTheInstallerStarted) {
  ok("start_work");
  EXPECT_EQ(err("install_update"), "No update is ready.");
  EXPECT_EQ(ok("get_state")["snapshot"]["state"], "work") << "still tracking";
  EXPECT_EQ(shell_.exit_code(), std::nullopt);

  publish(manifest("1.1.0", server_.url("/setup.run"), installer_));
  ASSERT_EQ(ok("check_update")["state"], "ready");
  EXPECT_EQ(ok("install_update"), nullptr);
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 0);
  // The installer runs apart from the test, so the marker is polled for up to 500 × 10 ms, five
  // seconds in all.
  for (int i = 0; i < 500 && testing_support::read_text(marker_).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The marker installer writes each argument on its own line, so "/S\n" means it got the single
  // argument /S.
  EXPECT_EQ(testing_support::read_text(marker_), "/S\n");
}

TEST_F(Commands, ChooseFolderStartsWhereItCanAndAnswersThePathOrNull) {
  const fs::path here = tmp_.path();
  struct Case {
    std::string start;
    std::optional<fs::path> answer;
    std::string dialog_start;
    json result;
  } cases[] = {
      {here.string(), here / "Shots", here.string(), (here / "Shots").string()},
      {(here / "missing").string(), here, "", here.string()},  // a folder that is gone: the system chooses
      {"", std::nullopt, "", nullptr},                         // dismissed
  };
  // Clearing the shell's recorded calls lets each case check for exactly one folder_dialog call of
  // its own.
  for (const auto& c : cases) {
    shell_.clear();
    shell_.queue_dialog_answer(c.answer);
    EXPECT_EQ(ok("choose_folder", {{"start", c.start}}), c.result) << c.start;
    const auto dialogs = shell_.calls("folder_dialog");
    ASSERT_EQ(dialogs.size(), 1u) << c.start;
    EXPECT_EQ(dialogs[0]["start"], c.dialog_start) << c.start;
  }
  // A name in another encoding would be kept as another folder's name.
  const fs::path latin1 = here / "Rechnungen-\xFC";
  shell_.queue_dialog_answer(latin1);
  // The message must match exactly. It names the path as util::path_text renders it.
  EXPECT_EQ(err("choose_folder", {{"start", ""}}),
            util::path_text(latin1) +
                ": the folder's name is not UTF-8 text, which the settings cannot keep; rename the folder or choose another");
  // A missing start key is an argument error, unlike an empty start, which lets the system pick
  // the starting folder.
  EXPECT_EQ(err("choose_folder", json::object()), "invalid args `start` for command `choose_folder`: command choose_folder missing required key start");
}

// Timers are cleared and time is made manual before setup(), so only setup's timers run. Time does
// not move until advance().
TEST_F(Commands, TheUpdateLoopChecksTwentySecondsAfterStart) {
  publish(manifest("1.1.0", server_.url("/setup.run"), installer_));
  app::runtime().set_manual_time(true);
  app::runtime().clear_timers();
  app::process_args_set({"hourloom"});
  app::loop_jobs_set({});  // the program's own jobs
  app::Running running = app::setup();
  app::runtime().wait_idle();
  // Nothing is fetched before the twenty seconds have passed.
  EXPECT_TRUE(server_.requests().empty());
  app::runtime().advance(20);
  app::runtime().wait_idle();
  EXPECT_EQ(server_.requests().size(), 2u) << "the manifest and the installer";
  EXPECT_EQ(updater::update_ready(), "1.1.0");
  // Stopping the loop and restoring real time keeps this test's timers out of later tests.
  running.stop();
  app::runtime().clear_timers();
  app::runtime().set_manual_time(false);
}

}  // namespace
}  // namespace update_test
