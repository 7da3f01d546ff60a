// get_state, save_settings and set_ui_lang.
#include "util/settings/settings.h"

#include "app/process.h"
#include "app_fixture.h"
#include "support/fail_points.h"

namespace app_test {
namespace {

using nlohmann::json;

class SettingsCommands : public AppTest {};

TEST_F(SettingsCommands, GetStateGivesAPageEverything) {
  unsetenv("ZQX_PAGE");
  app::process_args_set({"hourloom"});
  testing_support::must(
      util::settings_update([](util::Settings& s) { s.vault_secret = "wrapped"; }));
  const json state = ok("get_state");
  EXPECT_EQ(state["app"], "Hourloom");
  EXPECT_EQ(state["version"], HL_TEST_VERSION);
  EXPECT_TRUE(state["developer"].is_string());
  EXPECT_TRUE(state["site"].is_string());
  EXPECT_EQ(state["settings"]["vault_secret"], "");
  EXPECT_EQ(state["settings"]["has_vault"], true);
  EXPECT_EQ(state["settings"].size(), 53u);
  EXPECT_EQ(state["snapshot"]["type"], "tick");
  EXPECT_EQ(state["update_ready"], nullptr);
  EXPECT_EQ(state["start_page"], nullptr);
  EXPECT_EQ(state["autostarted"], false);

  setenv("ZQX_PAGE", "focus", 1);
  app::process_args_set({"hourloom", "--AUTOSTART"});
  EXPECT_EQ(ok("get_state")["autostarted"], false)
      << "the switch in other letter case is not the switch";
  app::process_args_set({"hourloom", "--autostart"});
  const json again = ok("get_state");
  EXPECT_EQ(again["start_page"], "focus");
  EXPECT_EQ(again["autostarted"], true);
  unsetenv("ZQX_PAGE");
  EXPECT_TRUE(shell_.log().empty()) << "get_state changes and emits nothing";
}

TEST_F(SettingsCommands, SaveSettingsCorrectsAndBounds) {
  struct Case {
    json patch;
    std::string key;
    json stored;
  } cases[] = {
      {{{"theme", "neon"}}, "theme", "light"},
      {{{"theme", "ocean"}}, "theme", "ocean"},
      {{{"lang", "fr"}}, "lang", ""},
      {{{"idle_mode", "Ask"}}, "idle_mode", "ask"},
      {{{"auto_report", "daily"}}, "auto_report", "off"},
      {{{"idle_min", 0}}, "idle_min", 1},
      {{{"idle_min", 500}}, "idle_min", 120},
      {{{"shots_interval_sec", 5}}, "shots_interval_sec", 30},
      {{{"shots_interval_sec", 99999}}, "shots_interval_sec", 3600},
      {{{"shots_quality", 100}}, "shots_quality", 95},
      {{{"shots_quality", 1}}, "shots_quality", 20},
      {{{"pomo_focus", 0}}, "pomo_focus", 1},
      {{{"pomo_short", 61}}, "pomo_short", 60},
      {{{"pomo_short", 0}}, "pomo_short", 1},
      {{{"pomo_long", 121}}, "pomo_long", 120},
      {{{"pomo_long", 0}}, "pomo_long", 1},
      {{{"pomo_rounds", 13}}, "pomo_rounds", 12},
      {{{"pomo_rounds", 0}}, "pomo_rounds", 1},
      {{{"daily_goal_min", 2000}}, "daily_goal_min", 1440},
      {{{"daily_goal_min", 0}}, "daily_goal_min", 0},
      {{{"work_reminder_min", 0}}, "work_reminder_min", 0},
      {{{"shots_encrypt", true}}, "shots_encrypt", false},
      {{{"protect_settings", true}}, "protect_settings", false},  // no password to ask for
      {{{"mini_x", -40}}, "mini_x", -40},
      {{{"nonsense", 1}, {"sound", false}}, "sound", false},
      {{{"shots_folder", "/srv/shots"}}, "shots_folder", "/srv/shots"},
  };
  for (const auto& c : cases) {
    testing_support::must(
        util::settings_update([](util::Settings& s) { s = util::settings_default(); }));
    const json view = ok("save_settings", {{"patch", c.patch}});
    EXPECT_EQ(view[c.key], c.stored) << c.patch.dump();
    EXPECT_EQ(util::settings_value(util::settings_get())[c.key], c.stored) << c.patch.dump();
  }
}

TEST_F(SettingsCommands, SaveSettingsRefusesWholeAndKeepsTheVault) {
  const std::string file_before = testing_support::read_text(store_.data() / "settings.json");
  for (const json& patch : {json(nullptr), json::array(), json("x")}) {
    EXPECT_EQ(err("save_settings", {{"patch", patch}}), "bad patch");
  }
  // A relative screenshots folder (or none) would put screenshots wherever the program was started.
  for (const json& patch :
       {json{{"idle_min", -1}}, json{{"idle_min", "5"}}, json{{"theme", 3}, {"sound", false}},
        json{{"shots_folder", "Shots"}, {"sound", false}}, json{{"shots_folder", ""}},
        json{{"shots_folder", "./x/../Screenshots"}}}) {
    const std::string e = err("save_settings", {{"patch", patch}});
    EXPECT_NE(e.find("invalid"), std::string::npos) << e;
  }
  EXPECT_TRUE(util::settings_get().sound);
  EXPECT_EQ(testing_support::read_text(store_.data() / "settings.json"), file_before);
  EXPECT_TRUE(shell_.log().empty()) << "nothing applied, nothing emitted";

  testing_support::must(util::settings_update([](util::Settings& s) {
    s.vault_secret = "wrapped";
    s.vault_pub = "pub";
  }));
  const json view = ok("save_settings", {{"patch",
                                          {{"vault_secret", "x"},
                                           {"vault_pub", ""},
                                           {"has_vault", false},
                                           {"sound", false},
                                           {"shots_encrypt", true}}}});
  EXPECT_EQ(view["vault_secret"], "");
  EXPECT_EQ(view["has_vault"], true);
  EXPECT_EQ(view["shots_encrypt"], true) << "a vault key exists to seal with";
  EXPECT_EQ(util::settings_get().vault_secret, "wrapped");
  EXPECT_EQ(util::settings_get().vault_pub, "pub");
  EXPECT_FALSE(util::settings_get().sound);
  EXPECT_EQ(zq_events().back(), (json{{"type", "settings"}, {"settings", view}}));
}

TEST_F(SettingsCommands, SaveSettingsAppliesWhatChanged) {
  ok("save_settings", {{"patch", {{"sound", false}}}});
  EXPECT_TRUE(shell_.calls("shortcuts_unregister_all").empty());
  EXPECT_TRUE(shell_.calls("autostart_set").empty());
  EXPECT_TRUE(shell_.calls("tray_menu_rebuild").empty());

  ok("save_settings", {{"patch", {{"hk_end", "Ctrl+Alt+Q"}}}});
  EXPECT_EQ(shell_.calls("shortcuts_unregister_all").size(), 1u);
  EXPECT_EQ(shell_.shortcuts(),
            (std::vector<std::string>{"Ctrl+Alt+S", "Ctrl+Alt+Q", "Ctrl+Alt+M"}));
  // Registered again, each combination is held once: the old ones go first.
  ok("save_settings", {{"patch", {{"hk_toggle", "Ctrl+Alt+T"}}}});
  EXPECT_EQ(shell_.shortcuts(),
            (std::vector<std::string>{"Ctrl+Alt+T", "Ctrl+Alt+Q", "Ctrl+Alt+M"}));
  ok("save_settings", {{"patch", {{"hotkeys", false}}}});
  EXPECT_TRUE(shell_.shortcuts().empty());

  ok("save_settings", {{"patch", {{"autostart", true}}}});
  ok("save_settings", {{"patch", {{"autostart", true}}}});
  ok("save_settings", {{"patch", {{"autostart", false}}}});
  const auto autostart = shell_.calls("autostart_set");
  ASSERT_EQ(autostart.size(), 2u) << "saving the same value again changes nothing";
  EXPECT_EQ(autostart[0]["on"], true);
  EXPECT_FALSE(autostart[0]["program"].get<std::string>().empty());
  EXPECT_EQ(autostart[1]["on"], false);

  shell_.clear();
  ok("save_settings", {{"patch", {{"lang", "bn"}}}});
  EXPECT_EQ(shell_.calls("tray_menu_rebuild").size(), 1u);
  EXPECT_EQ(shell_.calls("tray_refresh").size(), 1u);
}

// The autostart entry that cannot follow the switch is the answer; the switch
// stays as the entry is, in memory, in settings.json and on the page, while
// the other keys of the same save are kept.
TEST_F(SettingsCommands, AnAutostartEntryThatCannotFollowIsTheAnswer) {
  const auto saved_autostart = [&] {
    const std::string text = testing_support::read_text(store_.data() / "settings.json");
    return text.find("\"autostart\": true") != std::string::npos;
  };
  const std::string refusal = "/home/u/.config/autostart: Permission denied";
  shell_.set_autostart_failure(refusal);
  EXPECT_EQ(err("save_settings", {{"patch", {{"autostart", true}, {"sound", false}}}}), refusal);
  EXPECT_FALSE(util::settings_get().autostart);
  EXPECT_FALSE(saved_autostart());
  EXPECT_FALSE(util::settings_get().sound) << "the rest of the save is kept";
  EXPECT_EQ(zq_events().back()["settings"]["autostart"], false);

  shell_.set_autostart_failure(std::nullopt);
  ok("save_settings", {{"patch", {{"autostart", true}}}});
  EXPECT_TRUE(saved_autostart());

  shell_.set_autostart_failure(refusal);
  EXPECT_EQ(err("save_settings", {{"patch", {{"autostart", false}}}}), refusal);
  EXPECT_TRUE(util::settings_get().autostart)
      << "the entry that could not be removed still starts the program";
  EXPECT_TRUE(saved_autostart());
  EXPECT_EQ(zq_events().back()["settings"]["autostart"], true);
  EXPECT_EQ(shell_.calls("autostart_set").size(), 3u);
}

// When the switch cannot be put back either (the disk filled between the two
// saves), the entry's failure is still the answer, and memory, settings.json
// and the page all keep the switch the file holds: the next start and the
// page agree, and the page heard that the entry did not follow.
TEST_F(SettingsCommands, AnAutostartSwitchThatCannotBePutBackStaysAsTheFileHoldsIt) {
  const std::filesystem::path file = store_.data() / "settings.json";
  const std::string refusal = "/home/u/.config/autostart: Permission denied";
  shell_.set_autostart_failure(refusal);
  int saves = 0;
  // The first save goes through; from the second on, the disk is full.
  util::settings_set_save_gate([&saves] {
    if (++saves == 2) util::sys::fail_nth(1, ENOSPC, /*sticky=*/true);
  });
  EXPECT_EQ(err("save_settings", {{"patch", {{"autostart", true}, {"sound", false}}}}), refusal);
  util::settings_set_save_gate(nullptr);
  util::sys::fail_reset();
  ASSERT_EQ(saves, 2) << "the switch was to be put back by a second save";

  const util::Settings in_memory = util::settings_get();
  EXPECT_TRUE(in_memory.autostart);
  EXPECT_FALSE(in_memory.sound);
  const auto in_file = util::settings_parse(testing_support::read_text(file));
  ASSERT_TRUE(in_file);
  EXPECT_EQ(*in_file, in_memory);
  EXPECT_EQ(zq_events().back()["settings"]["autostart"], true);
  util::settings_reset();  // as the next start reads it
  EXPECT_EQ(util::settings_get(), in_memory);
}

// A shortcut text must parse as a combination: a word is refused with its own
// key and nothing is stored; empty turns the shortcut off.
TEST_F(SettingsCommands, SaveSettingsRefusesTextThatIsNoShortcut) {
  for (const char* text : {"banana", "Ctrl+banana", "Ctrl+Alt", "Ctrl++S", "Alt+F25"}) {
    EXPECT_EQ(err("save_settings", {{"patch", {{"hk_toggle", text}, {"sound", false}}}}),
              "shortcut.bad")
        << text;
    EXPECT_EQ(err("save_settings", {{"patch", {{"hk_mini", text}}}}), "shortcut.bad") << text;
  }
  EXPECT_EQ(util::settings_get().hk_toggle, "Ctrl+Alt+S");
  EXPECT_EQ(util::settings_get().hk_mini, "Ctrl+Alt+M");
  EXPECT_TRUE(util::settings_get().sound) << "a refused patch stores none of its members";
  EXPECT_TRUE(shell_.calls("shortcuts_unregister_all").empty());

  for (const char* text : {"Ctrl+Shift+F12", "alt+space", "Super+9", ""}) {
    EXPECT_EQ(ok("save_settings", {{"patch", {{"hk_end", text}}}})["hk_end"], text);
  }
  // A text stored before (an older version took anything) does not block other changes.
  testing_support::must(util::settings_update([](util::Settings& s) { s.hk_mini = "banana"; }));
  EXPECT_EQ(ok("save_settings", {{"patch", {{"hk_mini", "banana"}, {"sound", false}}}})["sound"],
            false);
}

TEST_F(SettingsCommands, SaveSettingsKeepsChangesStoredMeanwhile) {
  // The page's copy predates the current project: saving a theme must not undo it.
  testing_support::must(util::settings_update([](util::Settings& s) { s.project_id = 42; }));
  ok("save_settings", {{"patch", {{"theme", "dark"}}}});
  EXPECT_EQ(util::settings_get().project_id, 42);
  EXPECT_EQ(util::settings_get().theme, "dark");
}

// A save that settings.json cannot take (here a folder in its place; a full
// disk alike) is the answer: nothing is kept, applied or announced, so the
// page and the next start agree with the file.
TEST_F(SettingsCommands, SaveSettingsThatCannotBeWrittenAnswersTheError) {
  const std::filesystem::path file = store_.data() / "settings.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "x");
  shell_.clear();
  EXPECT_EQ(err("save_settings", {{"patch", {{"sound", false}, {"autostart", true}}}}),
            "settings.json: Is a directory");
  EXPECT_TRUE(util::settings_get().sound);
  EXPECT_FALSE(util::settings_get().autostart);
  EXPECT_TRUE(shell_.log().empty()) << "nothing applied, nothing emitted";
  std::filesystem::remove_all(file);
  EXPECT_EQ(ok("save_settings", {{"patch", {{"sound", false}}}})["sound"], false);
  EXPECT_FALSE(util::settings_parse(testing_support::read_text(file))->sound);
}

TEST_F(SettingsCommands, SetUiLang) {
  ok("set_ui_lang", {{"lang", "bn"}});
  ok("set_ui_lang", {{"lang", "bn"}});
  EXPECT_EQ(db::kv_get("ui_lang"), "bn");
  EXPECT_EQ(shell_.calls("tray_menu_rebuild").size(), 1u) << "the same language rebuilds nothing";
  ok("set_ui_lang", {{"lang", "fr"}});
  EXPECT_EQ(db::kv_get("ui_lang"), "en");
  EXPECT_EQ(shell_.calls("tray_menu_rebuild").size(), 2u);
  EXPECT_TRUE(zq_events().empty());
}

// A language the database refuses is the answer, and the tray keeps its menu.
TEST_F(SettingsCommands, SetUiLangThatCannotBeWrittenIsAnswered) {
  sql("CREATE TRIGGER refuse BEFORE INSERT ON kv WHEN new.k = 'ui_lang' BEGIN SELECT RAISE(ABORT, "
      "'full'); END");
  EXPECT_EQ(err("set_ui_lang", {{"lang", "bn"}}), "full");
  EXPECT_EQ(db::kv_get("ui_lang"), std::nullopt);
  EXPECT_TRUE(shell_.calls("tray_menu_rebuild").empty());
  sql("DROP TRIGGER refuse");
  ok("set_ui_lang", {{"lang", "bn"}});
  EXPECT_EQ(db::kv_get("ui_lang"), "bn");
}

}  // namespace
}  // namespace app_test
