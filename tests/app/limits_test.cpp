// Every command that keeps a user's text holds it to a limit: at the limit it
// is kept, one character past it is refused with its key and nothing changes.
#include <functional>

#include "app_fixture.h"
#include "db/query.h"
#include "support/command.h"
#include "tracker/state.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

using nlohmann::json;

// Fixture with no members of its own; the tests call the ok, err and invoke helpers it inherits
// from AppTest.
class Limits : public AppTest {};

// n times the text (a character, or a few).
std::string times(size_t n, const std::string& text) {
  std::string out;
  // Empty for n of 0; times(3, "ab") gives "ababab", so a case's length in characters is n times
  // the characters in text.
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

// What the commands store: rows and settings.
json stored() {
  // Four parts in one json value, so a single equality check after a refused command catches a
  // changed project, task, rule row or setting.
  return {db::query_json("SELECT * FROM projects"), db::query_json("SELECT * FROM tasks"),
          db::query_json("SELECT * FROM app_rules"), util::settings_value(util::settings_get())};
}

TEST_F(Limits, TextsAtTheLimitAreKeptOnePastIsRefused) {
  const testing_support::TempDir out;
  const json task = ok("task_save", {{"t", {{"name", "Draft"}}}});
  // times(200, bn) is 600 bytes but 200 characters, so a limit that counted bytes would refuse
  // this at-limit case.
  const std::string bn = "\xE0\xA6\xAC";  // one Bangla letter, three bytes: limits count characters
  // "/" plus 2047 of these is 4095 bytes, the at-limit folder that the last check reads back; the
  // added "x" makes 4096.
  const std::string e_acute = "\xC3\xA9";  // two bytes: a folder's limit counts bytes
  // 11 × 5 + 9 = 64 bytes here, and 10 × 5 + 15 = 65 on the next line; the asserts below check
  // both lengths before any case runs.
  const std::string shortcut_64 = times(11, "Ctrl+") + "Super+F12";
  const std::string shortcut_65 = times(10, "Ctrl+") + "Control+Alt+F12";
  ASSERT_EQ(shortcut_64.size(), 64u);
  ASSERT_EQ(shortcut_65.size(), 65u);
  // The command and its arguments with the text in its place.
  using Args = std::function<json(const std::string&)>;
  // Builds {"p": {"name": "P", key: v}}; with key "name" the text replaces the default "P".
  const auto project = [](const char* key) {
    return Args([key](const std::string& v) {
      json p = {{"name", "P"}};
      p[key] = v;
      return json{{"p", p}};
    });
  };
  const auto setting = [](const char* key) {
    return Args([key](const std::string& v) { return json{{"patch", {{key, v}}}}; });
  };
  // Captures out by reference, so each invoice is written inside the temporary folder, which
  // outlives cases.
  const auto invoice = [&out](const char* key) {
    return Args([key, &out](const std::string& v) {
      return json{{"args", {{key, v}}}, {"path", (out.path() / "invoice.pdf").string()}};
    });
  };
  // One row per kept text: the command, how its arguments are built, a text exactly at the limit,
  // one just past it, and the error key expected for the longer one.
  const struct {
    const char* name;
    const char* command;
    Args args;
    std::string at_limit;
    std::string past;
    const char* error;
  } cases[] = {
      {"project name", "project_save", project("name"), std::string(200, 'n'),
       std::string(201, 'n'), "name.long"},
      {"project name in characters", "project_save", project("name"), times(200, bn),
       times(201, bn), "name.long"},
      {"project name, blanks trimmed", "project_save", project("name"),
       "  " + std::string(200, 'n') + " ", std::string(201, 'n'), "name.long"},
      {"client", "project_save", project("client"), std::string(200, 'c'), std::string(201, 'c'),
       "name.long"},
      {"colour", "project_save", project("color"), std::string(32, 'f'), std::string(33, 'f'),
       "value.long"},
      {"new task", "task_save",
       [](const std::string& v) {
         return json{{"t", {{"name", v}}}};
       },
       std::string(200, 't'), std::string(201, 't'), "name.long"},
      {"renamed task", "task_save",
       [&task](const std::string& v) {
         return json{{"t", {{"id", task}, {"name", v}}}};
       },
       std::string(200, 't'), std::string(201, 't'), "name.long"},
      {"rule", "rule_set",
       [](const std::string& v) {
         return json{{"name", v}, {"category", "productive"}};
       },
       std::string(255, 'r'), std::string(256, 'r'), "value.long"},
      {"your name", "save_settings", setting("your_name"), times(200, bn), times(201, bn),
       "name.long"},
      {"currency", "save_settings", setting("currency"), times(4, bn), "EURO\xE2\x82\xAC",
       "currency.long"},
      {"shortcut", "save_settings", setting("hk_toggle"), shortcut_64, shortcut_65, "shortcut.bad"},
      {"screenshot folder", "save_settings", setting("shots_folder"), "/" + times(2047, e_acute),
       "/" + times(2047, e_acute) + "x", "value.long"},
      {"reports folder", "save_settings", setting("reports_folder"), "/" + std::string(4094, 'r'),
       "/" + std::string(4095, 'r'), "value.long"},
      {"work hours' start", "save_settings", setting("schedule_start"),
       std::string(27, '0') + "09:00", std::string(28, '0') + "09:00", "value.long"},
      {"work hours' end", "save_settings", setting("schedule_end"), std::string(32, '1'),
       std::string(33, '1'), "value.long"},
      {"last report", "save_settings", setting("last_report"), std::string(32, 'W'),
       std::string(33, 'W'), "value.long"},
      {"invoice number", "make_invoice", invoice("number"), std::string(200, '7'),
       std::string(201, '7'), "name.long"},
      {"invoice sender", "make_invoice", invoice("from_name"), times(200, bn), times(201, bn),
       "name.long"},
      {"invoice currency", "make_invoice", invoice("currency"), "USD ", "USD $", "currency.long"},
      {"bill-to", "make_invoice", invoice("bill_to"), times(400, "ab\ncd"),
       times(400, "ab\ncd") + "e", "text.long"},
      {"invoice notes", "make_invoice", invoice("notes"), times(2000, bn), times(2001, bn),
       "text.long"},
  };
  // The longer text goes first, so the snapshot already holds every earlier case's kept value and
  // only this refusal is compared.
  for (const auto& c : cases) {
    const json before = stored();
    EXPECT_EQ(err(c.command, c.args(c.past)), c.error) << c.name;
    EXPECT_TRUE(stored() == before) << c.name << ": a refused text changes nothing";
    // Uses invoke rather than ok so that a refusal of the at-limit text still prints its error key
    // with the case name.
    const Reply kept = invoke(c.command, c.args(c.at_limit));
    EXPECT_TRUE(kept.value.has_value()) << c.name << ": " << kept.error.value_or("");
  }
  // Of the project names starting with "nn", the one with the highest id comes from the trimmed
  // case, so a length of 200 shows the blanks were stripped before saving.
  EXPECT_EQ(db::query_i64(
                "SELECT length(name) FROM projects WHERE name LIKE 'nn%' ORDER BY id DESC LIMIT 1"),
            200);
  // The Bangla name of 200 letters was the last your_name the loop saved.
  EXPECT_EQ(util::settings_get().your_name, times(200, bn));
  EXPECT_EQ(util::settings_get().shots_folder.size(), 4095u);
}

// The answer to the away question is kept in the idle log as given; a refused
// one leaves the question open.
TEST_F(Limits, IdleAnswersAreHeldToTheirLimit) {
  // With true it sets an idle period that is waiting for an answer. With false it only reads.
  // Either way it reports, under the state's lock, whether a question is still open.
  const auto pending = [](bool set) {
    std::lock_guard lock(tracker::STATE.mutex);
    if (set) tracker::STATE.s.idle_pending = tracker::IdlePeriod{kNow - 900, kNow - 300, 0};
    return tracker::STATE.s.idle_pending.has_value();
  };
  const std::string at_limit(32, 'd');
  for (const auto& [command, args] :
       {std::pair<std::string, json>{"resolve_idle", {{"action", at_limit}}},
        std::pair<std::string, json>{"popup_action", {{"kind", "idle"}, {"action", at_limit}}}}) {
    pending(true);
    json past = args;
    // 33 characters, one past the 32 that are kept.
    past["action"] = at_limit + "d";
    EXPECT_EQ(err(command, past), "value.long") << command;
    EXPECT_TRUE(pending(false)) << command;
    // The at-limit answer closes the question, which the next check confirms.
    ok(command, args);
    EXPECT_FALSE(pending(false)) << command;
  }
  // One row per command, each holding the 32-character answer exactly as it was sent.
  EXPECT_EQ(
      db::query_json("SELECT action FROM idle_log"),
      json::parse(R"([{"action": ")" + at_limit + R"("}, {"action": ")" + at_limit + R"("}])"));
}

// An older settings file may hold longer texts: it loads whole, saving other
// keys keeps them, and only a changed text is held to its limit.
TEST_F(Limits, LongerTextsStoredBeforeStay) {
  const std::string name(5000, 'N');
  const std::string file = "{\"your_name\": \"" + name + "\", \"currency\": \"Dollars\"}";
  const auto parsed = util::settings_parse(file);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->your_name, name);
  // Replaces the whole settings with the parsed file, so the 5000-character name is stored as it
  // would be after a load.
  testing_support::must(util::settings_update([&](util::Settings& s) { s = *parsed; }));

  // The patch repeats the stored long name unchanged, and the save is still accepted.
  const json view =
      ok("save_settings",
         {{"patch", {{"sound", false}, {"your_name", name}, {"currency", "Dollars"}}}});
  EXPECT_EQ(view["sound"], false);
  EXPECT_EQ(view["your_name"], name) << "the page sends the unchanged text back";
  // One character added makes it a changed text, which is held to the name limit.
  EXPECT_EQ(err("save_settings", {{"patch", {{"your_name", name + "!"}}}}), "name.long");
  EXPECT_EQ(ok("save_settings", {{"patch", {{"currency", "$"}}}})["currency"], "$");
  // The currency save rewrote the settings, yet the long name stays whole.
  EXPECT_EQ(util::settings_get().your_name, name);
}

}  // namespace
}  // namespace app_test
