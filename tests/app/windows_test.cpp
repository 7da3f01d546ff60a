// Window and desktop commands against the recording shell.
#include "app/windows.h"

#include "app_fixture.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

using nlohmann::json;

class Windows : public AppTest {};

TEST_F(Windows, ShowWindowBringsMainForwardAndOpensAPage) {
  EXPECT_EQ(ok("show_window"), nullptr);
  EXPECT_EQ(shell_.log(), json::parse(R"([{"call":"window_unminimize","label":"main"},
      {"call":"window_show","label":"main"},{"call":"window_focus","label":"main"}])"));
  EXPECT_TRUE(zq_events().empty());
  ok("show_window", {{"page", "focus"}});
  EXPECT_EQ(zq_events(), std::vector<json>{json({{"type", "go"}, {"page", "focus"}})});
}

TEST_F(Windows, MiniStoresTheWishAndShowsOrHides) {
  ok("mini", {{"on", false}});
  EXPECT_FALSE(shell_.window_exists("mini")) << "hiding a mini window never created does nothing";
  EXPECT_FALSE(util::settings_get().mini_visible);
  ok("mini", {{"on", true}});
  EXPECT_TRUE(shell_.window_visible("mini"));
  EXPECT_TRUE(util::settings_get().mini_visible);
  EXPECT_NE(
      testing_support::read_text(store_.data() / "settings.json").find("\"mini_visible\": true"),
      std::string::npos);
  // The window work waits for the main thread.
  shell_.set_queue_main(true);
  ok("mini", {{"on", false}});
  EXPECT_TRUE(shell_.window_visible("mini"));
  EXPECT_EQ(shell_.drain_main(), 1u);
  EXPECT_FALSE(shell_.window_visible("mini"));
}

// A wish settings.json cannot keep is the answer, and the window stays as it
// was: the next switch reads the wish the window shows.
TEST_F(Windows, MiniThatCannotBeSavedStaysAsItWas) {
  const std::filesystem::path file = store_.data() / "settings.json";
  std::filesystem::create_directories(file / "x");  // a folder in its place: no save lands
  EXPECT_EQ(err("mini", {{"on", true}}), "settings.json: Is a directory");
  EXPECT_FALSE(shell_.window_exists("mini"));
  EXPECT_FALSE(util::settings_get().mini_visible);
  std::filesystem::remove_all(file);
  ok("mini", {{"on", true}});
  EXPECT_TRUE(shell_.window_visible("mini"));
}

// A wish already stored needs no save: with settings.json out of reach (a
// full disk at start) the window the user last asked for still shows.
TEST_F(Windows, MiniAlreadyWishedForShowsWithoutASave) {
  must(util::settings_update([](util::Settings& s) { s.mini_visible = true; }));
  const std::filesystem::path file = store_.data() / "settings.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "x");  // a folder in its place: no save lands
  EXPECT_EQ(ok("mini", {{"on", true}}), nullptr);
  EXPECT_TRUE(shell_.window_visible("mini"));
}

TEST_F(Windows, OpenPathCreatesFoldersButNeverOneNamedLikeAFile) {
  testing_support::TempDir root;
  const auto existing = root.path() / "report.pdf";
  testing_support::write_text(existing, "x");
  const auto missing_file = root.path() / "gone" / "shot.jpg";
  const auto missing_folder = root.path() / "Screenshots" / "2023-11-14";

  ok("open_path", {{"path", existing.string()}, {"select", true}});
  ok("open_path", {{"path", missing_file.string()}, {"select", true}});
  ok("open_path", {{"path", missing_folder.string()}});
  ok("open_path", {{"path", root.path().string() + "/"}, {"select", nullptr}});

  EXPECT_FALSE(std::filesystem::exists(missing_file)) << "no folder named like the file";
  EXPECT_TRUE(std::filesystem::is_directory(missing_file.parent_path()));
  EXPECT_TRUE(std::filesystem::is_directory(missing_folder));
  const auto calls = shell_.calls("open_path");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0]["path"], existing.string());
  EXPECT_EQ(calls[0]["select"], true);
  EXPECT_EQ(calls[1]["path"], missing_file.parent_path().string());
  EXPECT_EQ(calls[1]["select"], false);
  EXPECT_EQ(calls[2]["path"], missing_folder.string());
  EXPECT_EQ(calls[3]["path"], root.path().string() + "/") << "slashes stay as they are";
}

TEST_F(Windows, OpenUrlOnlyForHttps) {
  for (const char* url :
       {"http://example.org", "https:/", "HTTPS://x.org", "file:///etc/passwd", ""}) {
    ok("open_url", {{"url", url}});
  }
  EXPECT_TRUE(shell_.calls("open_url").empty());
  ok("open_url", {{"url", "https://example.org/a?b=1"}});
  ASSERT_EQ(shell_.calls("open_url").size(), 1u);
  EXPECT_EQ(shell_.calls("open_url")[0]["url"], "https://example.org/a?b=1");
}

// The window's own close button, as the window manager delivers it: the
// program's close rule decides, the shell only carries it out.
TEST_F(Windows, TheCloseButtonFollowsTheCloseRule) {
  struct Case {
    const char* name;
    bool close_to_tray;
    bool tray_present;
    bool stays;
    bool visible;
    bool minimized;
  };
  const Case cases[] = {
      {"hidden to the tray", true, true, true, false, false},
      {"minimised without a tray to come back from", true, false, true, true, true},
      {"quits", false, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& shell = platform::fake::install_shell();
    shell.hooks_set(app::shell_hooks());
    shell.set_tray_present(c.tray_present);
    ok("save_settings", {{"patch", {{"close_to_tray", c.close_to_tray}}}});
    ok("start_work");
    shell.window_show("main");
    EXPECT_EQ(shell.close_request("main"), c.stays);
    EXPECT_EQ(shell.window_visible("main"), c.visible);
    EXPECT_EQ(shell.window_minimized("main"), c.minimized);
    EXPECT_EQ(shell.exit_code(), c.stays ? std::nullopt : std::optional<int>(0));
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), c.stays ? 1 : 0)
        << "a quit ends the running session first";
    ok("end_work");
  }
}

// The mini window comes back where it was dragged to: each move is saved,
// and the window is made there next time.
TEST_F(Windows, TheMiniWindowIsMadeWhereItWasLastMoved) {
  ok("mini", {{"on", true}});
  EXPECT_EQ(shell_.window_position("mini"), std::nullopt) << "never moved: the shell's own place";
  shell_.window_move("mini", 1200, -40);
  EXPECT_EQ(util::settings_get().mini_x, 1200);
  EXPECT_EQ(util::settings_get().mini_y, -40);
  const std::string saved = testing_support::read_text(store_.data() / "settings.json");
  EXPECT_NE(saved.find("\"mini_x\": 1200"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"mini_y\": -40"), std::string::npos) << saved;

  shell_.window_destroy("mini");
  ok("mini", {{"on", true}});
  EXPECT_EQ(shell_.window_position("mini"), std::make_pair(1200, -40));
  shell_.window_move("main", 5, 5);
  EXPECT_EQ(util::settings_get().mini_x, 1200) << "only the mini window's place is kept";
}

TEST_F(Windows, TheTrayMiniItemSwitchesTheStoredWish) {
  shell_.tray_choose("mini");
  EXPECT_TRUE(shell_.window_visible("mini"));
  EXPECT_TRUE(util::settings_get().mini_visible);
  shell_.tray_choose("mini");
  EXPECT_FALSE(shell_.window_visible("mini"));
  EXPECT_FALSE(util::settings_get().mini_visible);
}

}  // namespace
}  // namespace app_test
