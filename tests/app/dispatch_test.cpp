// The dispatcher: exact names, argument decoding with its rejection texts,
// one answer per call, and nothing done on a rejected call.
#include <algorithm>
#include <random>

#include "app/args.h"
#include "app_fixture.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

using nlohmann::json;

// The argument schema of every command, as the pages know it.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& schema() {
  // The command table the tests check against, built once on first use. Each argument's type word
  // (text, opt_text, bool, opt_bool, i32, i64, opt_int, i64_list, value, patch, any) says what the
  // decoder accepts. The order of a command's arguments matters: BadArgumentsChangeNothing fills
  // the earlier ones with valid values and expects the rejection to name the current key, so the
  // order must match the order in which the decoder checks keys.
  static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> s = {
      {"start_work", {}},
      {"take_break", {}},
      {"resume_work", {}},
      {"end_work", {}},
      {"set_project", {{"projectId", "opt_int"}, {"taskId", "opt_int"}}},
      {"resolve_idle", {{"action", "text"}}},
      {"focus_mode", {{"on", "bool"}}},
      {"pomo", {{"action", "text"}}},
      {"projects", {{"all", "opt_bool"}}},
      {"project_save", {{"p", "value"}}},
      {"project_delete", {{"id", "i64"}}},
      {"tasks", {{"projectId", "opt_int"}}},
      {"task_save", {{"t", "value"}}},
      {"task_delete", {{"id", "i64"}}},
      {"sessions", {{"from", "text"}, {"to", "text"}}},
      {"session_save", {{"s", "value"}}},
      {"session_delete", {{"id", "i64"}}},
      {"day_summary", {{"day", "text"}}},
      {"stats_range", {{"from", "text"}, {"to", "text"}}},
      {"timeline", {{"day", "text"}}},
      {"apps", {{"from", "text"}, {"to", "text"}}},
      {"goals", {}},
      {"heatmap", {{"year", "i32"}}},
      {"rules", {}},
      {"rule_set", {{"name", "text"}, {"category", "text"}}},
      {"open_path", {{"path", "text"}, {"select", "opt_bool"}}},
      {"open_url", {{"url", "text"}}},
      {"get_state", {}},
      {"save_settings", {{"patch", "patch"}}},
      {"set_ui_lang", {{"lang", "text"}}},
      {"show_window", {{"page", "opt_text"}}},
      {"hide_main", {}},
      {"quit_app", {}},
      {"mini", {{"on", "bool"}}},
      {"popup_take", {}},
      {"popup_action", {{"kind", "text"}, {"action", "text"}}},
      {"export_data",
       {{"kind", "text"},
        {"from", "text"},
        {"to", "text"},
        {"projectId", "opt_int"},
        {"path", "opt_text"}}},
      {"make_invoice", {{"args", "any"}, {"path", "opt_text"}}},
      {"install_update", {}},
      {"check_update", {}},
      {"choose_folder", {{"start", "text"}}},
      {"shots_list", {{"day", "text"}}},
      {"shot_export", {{"id", "i64"}}},
      {"shots_delete", {{"ids", "i64_list"}}},
      {"shot_now", {}},
      {"shot_image", {{"id", "i64"}, {"thumb", "bool"}}},
      {"vault", {{"action", "text"}, {"password", "opt_text"}}},
      {"set_password", {{"old", "opt_text"}, {"new", "text"}}},
      {"reset_password", {{"new", "text"}}},
      {"check_password", {{"password", "text"}}},
      {"backup_create", {{"password", "text"}, {"path", "opt_text"}}},
      {"backup_restore", {{"password", "text"}, {"path", "opt_text"}}},
  };
  return s;
}

// Everything a call could have written: every table, the settings file, the shell's calls.
json footprint(platform::fake::FakeShell& shell, const std::filesystem::path& data) {
  // A snapshot of everything a call could change, as one JSON value. Two snapshots taken around a
  // call compare equal only if nothing was written and the shell was asked for nothing.
  json all = json::object();
  // A table written by some command but missing from this list would let that write go unnoticed
  // by the comparisons below.
  for (const char* table : {"projects", "tasks", "sessions", "app_usage", "app_rules", "activity",
                            "idle_log", "screenshots", "badges", "kv"}) {
    all[table] = db::query_json(std::string("SELECT * FROM ") + table);
  }
  // The settings file is compared as raw text, so a rewrite that changes only formatting also
  // counts as a change.
  all["settings"] = testing_support::read_text(data / "settings.json");
  // Shell calls are included, so a rejected call that opened a dialog or a path also fails the
  // comparison.
  all["shell"] = shell.log();
  return all;
}

class Dispatch : public AppTest {};

// The table holds exactly the commands the pages know: one missing from it
// (a lost line) fails here rather than being skipped by the tests below.
TEST_F(Dispatch, TheTableHoldsExactlyTheKnownCommands) {
  // std::map iterates in key order, so `known` comes out sorted. Sorting `names` the same way
  // makes the comparison independent of order. A duplicate or extra name in command_names still
  // makes the two vectors differ.
  std::vector<std::string> known;
  for (const auto& [name, args] : schema()) known.push_back(name);
  auto names = app::command_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, known);
}

// Near misses of a real name: other case, surrounding spaces, a shorter prefix, the empty name and
// an internal-looking name. Each must go unhandled and get no answer.
TEST_F(Dispatch, NamesAreExact) {
  for (const char* name :
       {"Projects", "projects ", " projects", "PROJECTS", "project", "", "invoke_handler"}) {
    const Reply r = invoke(name);
    EXPECT_FALSE(r.handled) << name;
    EXPECT_EQ(r.answers, 0) << name;
  }
  // Without this check, a dispatcher that handled nothing would also pass the loop above.
  EXPECT_TRUE(invoke("projects").handled);
}

// Every rejection has the form "invalid args `key` for command `name`: detail". An array in place
// of the argument object reads as a missing key. 9223372036854775808 is one past the largest i64
// and 2147483648 is one past the largest i32, so both are "invalid value" rather than "invalid
// type".
TEST_F(Dispatch, RejectionTexts) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"task_delete",
       {{"id", "7"}},
       "invalid args `id` for command `task_delete`: invalid type: string \"7\", expected i64"},
      {"task_delete",
       {{"id", 7.0}},
       "invalid args `id` for command `task_delete`: invalid type: floating point `7.0`, expected "
       "i64"},
      {"task_delete",
       {{"id", nullptr}},
       "invalid args `id` for command `task_delete`: invalid type: null, expected i64"},
      {"task_delete", json::object(),
       "invalid args `id` for command `task_delete`: command task_delete missing required key id"},
      {"task_delete", json::array({7}),
       "invalid args `id` for command `task_delete`: command task_delete missing required key id"},
      {"task_delete",
       {{"id", 9223372036854775808ull}},
       "invalid args `id` for command `task_delete`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"heatmap",
       {{"year", 2147483648ll}},
       "invalid args `year` for command `heatmap`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"heatmap",
       {{"year", "2025"}},
       "invalid args `year` for command `heatmap`: invalid type: string \"2025\", expected i32"},
      {"sessions",
       {{"to", "2024-01-01"}},
       "invalid args `from` for command `sessions`: command sessions missing required key from"},
      {"sessions",
       {{"from", 1}, {"to", 2}},
       "invalid args `from` for command `sessions`: invalid type: integer `1`, expected a string"},
      {"sessions",
       {{"from", "x"}},
       "invalid args `to` for command `sessions`: command sessions missing required key to"},
      {"mini",
       {{"on", 1}},
       "invalid args `on` for command `mini`: invalid type: integer `1`, expected a boolean"},
      {"mini",
       {{"on", "true"}},
       "invalid args `on` for command `mini`: invalid type: string \"true\", expected a boolean"},
      {"projects",
       {{"all", "yes"}},
       "invalid args `all` for command `projects`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"tasks",
       {{"projectId", json::array()}},
       "invalid args `projectId` for command `tasks`: invalid type: sequence, expected i64"},
      {"show_window",
       {{"page", json::object()}},
       "invalid args `page` for command `show_window`: invalid type: map, expected a string"},
      {"project_save",
       {{"p", nullptr}},
       "invalid args `p` for command `project_save`: invalid type: null, expected any valid JSON "
       "value"},
      {"open_path",
       {{"path", "/tmp"}, {"select", "no"}},
       "invalid args `select` for command `open_path`: invalid type: string \"no\", expected a "
       "boolean"},
      {"save_settings", json::object(),
       "invalid args `patch` for command `save_settings`: command save_settings missing required "
       "key patch"},
      {"popup_action",
       {{"kind", "idle"}},
       "invalid args `action` for command `popup_action`: command popup_action missing required "
       "key action"},
  };
  // The dumped arguments identify which case failed, since several cases share a command.
  for (const auto& c : cases)
    EXPECT_EQ(err(c.command, c.args), c.error) << c.command << " " << c.args.dump();
}

// A member the schema does not name is ignored. A null optional acts as if it were absent.
TEST_F(Dispatch, ExtraMembersAreIgnoredAndOptionalsMayBeNull) {
  EXPECT_EQ(ok("projects", {{"all", nullptr}, {"other", "x"}}), json::array());
  EXPECT_EQ(ok("tasks", {{"projectId", nullptr}}), json::array());
  EXPECT_EQ(ok("show_window", {{"page", nullptr}}), nullptr);
  // show_window with a null page answers null and sends no navigation event.
  EXPECT_TRUE(zq_events().empty()) << "no page given: no go event";
}

// Every command with wrong types, missing keys, nulls, huge numbers and
// non-object arguments: one rejection, and nothing written or asked of the shell.
TEST_F(Dispatch, BadArgumentsChangeNothing) {
  // Values covering every JSON kind plus the integer edges: the largest i64, the largest u64
  // (unsigned and above i64) and the smallest i64.
  const std::vector<json> wrong = {nullptr,
                                   "x",
                                   1.5,
                                   json::array({1}),
                                   json::object(),
                                   true,
                                   9223372036854775807ll,
                                   18446744073709551615ull,
                                   -9223372036854775807ll - 1};
  // schema().at throws for a name the table lacks. TheTableHoldsExactlyTheKnownCommands reports
  // the same gap by name.
  for (const auto& name : app::command_names()) {
    const auto& args = schema().at(name);
    for (size_t i = 0; i < args.size(); ++i) {
      const auto& [key, type] = args[i];
      // Earlier arguments valid, this one wrong.
      json base = json::object();
      // Each earlier argument gets a value of its kind: a date string for text kinds, false for
      // bools, an empty object for value and patch, and 1 for everything else.
      for (size_t j = 0; j < i; ++j) {
        const auto& t = args[j].second;
        base[args[j].first] = t == "text" || t == "opt_text"   ? json("2023-11-14")
                              : t == "bool" || t == "opt_bool" ? json(false)
                              : t == "value" || t == "patch"   ? json::object()
                                                               : json(1);
      }
      std::vector<json> values = wrong;
      for (const auto& v : values) {
        // This mirrors what the decoder accepts. Accepted values are skipped because the call
        // might succeed and write something. Examples: 9223372036854775807 fits i64 but
        // 18446744073709551615 does not; neither fits i32. Null is the only value that does not
        // fit "value", and "patch" and "any" accept every value, so those kinds are tested here
        // only as missing keys.
        const bool fits =
            (type == "text" && v.is_string()) ||
            (type == "opt_text" && (v.is_string() || v.is_null())) ||
            ((type == "bool") && v.is_boolean()) ||
            (type == "opt_bool" && (v.is_boolean() || v.is_null())) ||
            (type == "value" && !v.is_null()) || type == "patch" || type == "any" ||
            ((type == "i64" || type == "opt_int") && v.is_number_integer() &&
             !(v.is_number_unsigned() && v.get<uint64_t>() > 9223372036854775807ull)) ||
            (type == "opt_int" && v.is_null()) ||
            (type == "i64_list" && v.is_array() &&
             std::all_of(v.begin(), v.end(),
                         [](const json& e) { return e.is_number_integer(); })) ||
            (type == "i32" && v.is_number_integer() && !v.is_number_unsigned() &&
             v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX);
        if (fits) continue;
        json call = base;
        call[key] = v;
        const json before = footprint(shell_, store_.data());
        const std::string e = err(name, call);
        // rfind with position 0 is a prefix test. The rejection must name this key, not an earlier
        // one and not a later failure.
        EXPECT_EQ(e.rfind("invalid args `" + key + "` for command `" + name + "`: ", 0), 0u)
            << name << " " << e;
        EXPECT_EQ(footprint(shell_, store_.data()), before) << name << " " << call.dump();
      }
      // Only required arguments are tested here, because a missing optional is allowed.
      if (type != "opt_text" && type != "opt_bool" && type != "opt_int") {
        const json before = footprint(shell_, store_.data());
        // Arguments that are not an object are read as having no keys, so the error names the
        // first required key.
        for (const json& not_object : {json(nullptr), json("x"), json(5), json::array()}) {
          // For a later argument the first key is reported instead, so the loop body is skipped.
          // The footprint check after the loop still runs.
          if (i > 0) break;  // only the first argument is reached when the arguments are no object
          EXPECT_EQ(err(name, not_object), "invalid args `" + key + "` for command `" + name +
                                               "`: command " + name + " missing required key " +
                                               key);
        }
        EXPECT_EQ(footprint(shell_, store_.data()), before) << name;
      }
    }
  }
}

// Builds an arbitrary JSON value from the given generator; the same seed gives the same sequence
// of values. Deeper than level 2, kinds 6 and 7 (arrays and objects) cannot be drawn, so the
// recursion always ends.
json random_json(std::mt19937& rng, int depth) {
  static const std::vector<std::string> keys = {
      "p",         "t",      "s",        "id",     "name",   "start", "end",  "note",
      "kind",      "patch",  "on",       "action", "from",   "to",    "day",  "year",
      "projectId", "taskId", "all",      "path",   "select", "url",   "lang", "page",
      "category",  "theme",  "idle_min", "done",   "rate",   "color", "x"};
  static const std::vector<std::string> texts = {"",
                                                 "a",
                                                 "break",
                                                 "work",
                                                 "start",
                                                 "pause",
                                                 "2023-11-14",
                                                 "bn",
                                                 "  ",
                                                 "\xC3\xA9t\xC3\xA9",
                                                 "focus",
                                                 "end",
                                                 "idle",
                                                 "ocean",
                                                 "https://x.test",
                                                 "2023-13-40",
                                                 "\xF0\x9F\x98\x80"};
  std::uniform_int_distribution<int> kind(0, depth > 2 ? 5 : 7);
  switch (kind(rng)) {
    case 0:
      return nullptr;
    case 1:
      // Each bool is decided by the parity of one draw.
      return rng() % 2 == 0;
    case 2: {
      // Numbers the decoder may stumble on: i32 and i64 edges, the largest u64, a fraction,
      // negative zero and a value far beyond any integer range.
      static const std::vector<json> numbers = {0,
                                                1,
                                                -1,
                                                5,
                                                1700000000,
                                                2147483648ll,
                                                9223372036854775807ll,
                                                18446744073709551615ull,
                                                1.5,
                                                -0.0,
                                                1e300};
      return numbers[rng() % numbers.size()];
    }
    // Two kinds map to text, so strings are twice as likely as any other single kind.
    case 3:
    case 4:
      return texts[rng() % texts.size()];
    case 5:
      // A small integer from 0 to 99, where ids and years of plausible shape may land.
      return static_cast<int64_t>(rng() % 100);
    case 6: {
      json a = json::array();
      // Each array has 0 to 3 elements.
      for (int i = rng() % 4; i > 0; --i) a.push_back(random_json(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      // Each object gets 0 to 4 key picks. A repeated key overwrites the earlier value, so an
      // object may end up with fewer members.
      for (int i = rng() % 5; i > 0; --i)
        o[keys[rng() % keys.size()]] = random_json(rng, depth + 1);
      return o;
    }
  }
}

// A bounded run of random arguments over every name: each call answered exactly once.
TEST_F(Dispatch, RandomArgumentsAreAnsweredOnce) {
  // open_path may create folders relative to the working directory, so the run happens inside a
  // temporary directory. The old directory is restored at the end.
  testing_support::TempDir cwd;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());  // open_path may create relative folders
  // A fixed seed keeps every run's arguments the same, so a failure can be reproduced.
  std::mt19937 rng(20261213);
  auto names = app::command_names();
  // Sorting makes the order of draws per command independent of command_names' order.
  std::sort(names.begin(), names.end());
  for (int round = 0; round < 40; ++round) {
    for (const auto& name : names) {
      // One time in three the raw random value is used, often not an object. Otherwise each schema
      // key is present with chance 3/4 and holds a random value of depth 1.
      json args = random_json(rng, 0);
      if (rng() % 3 != 0) {
        args = json::object();
        for (const auto& [key, type] : schema().at(name)) {
          if (rng() % 4 != 0) args[key] = random_json(rng, 1);
        }
      }
      const Reply r = invoke(name, args);
      EXPECT_TRUE(r.handled) << name;
      // Whether the call succeeds or is rejected, it must produce exactly one answer, never none
      // and never two.
      EXPECT_EQ(r.answers, 1) << name << " " << args.dump();
    }
  }
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace app_test
