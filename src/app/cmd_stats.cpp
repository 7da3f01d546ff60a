// The statistics commands: figures for the dashboard, timeline, apps,
// reports and focus pages, and the application rules.
#include <array>
#include <string_view>

#include "app/commands.h"
#include "app/members.h"
#include "app/stats_json.h"
#include "badges/badges.h"
#include "db/categories.h"
#include "db/query.h"
#include "db/writes.h"
#include "stats/stats.h"
#include "util/clock.h"
#include "util/limits.h"
#include "util/settings/settings.h"
#include "util/text.h"
#include "win/sample.h"

namespace app {

using nlohmann::json;

Answer cmd_day_summary(Args& a) {
  const std::string day = a.text("day");
  if (!a.ok()) return rejected(a);
  return day_json(stats::day_stats(day));
}

Answer cmd_stats_range(Args& a) {
  const std::string from = a.text("from");
  const std::string to = a.text("to");
  if (!a.ok()) return rejected(a);
  return range_json(stats::range_stats(from, to));
}

Answer cmd_apps(Args& a) {
  const std::string from = a.text("from");
  const std::string to = a.text("to");
  if (!a.ok()) return rejected(a);
  json out = usage_json(stats::usage_range(from, to));
  // Rules and stored rows know an application by its exe; the page shows the
  // executable the user has beside it ("chromium" for chrome.exe).
  for (json& app : out["apps"]) app["file"] = win::exe_file(app["exe"].get<std::string>());
  return out;
}

Answer cmd_timeline(Args& a) {
  const std::string day = a.text("day");
  if (!a.ok()) return rejected(a);
  const int64_t now = util::now_secs();
  const auto [from, to] = util::day_bounds(day);
  json out = json::object();
  out["from"] = from;
  out["to"] = to;
  out["sessions"] = db::query_json(
      "SELECT s.id, s.kind, MAX(s.start, ?1) start, MIN(COALESCE(s.end, ?3), ?2) end, s.note, "
      "s.source, p.name "
      "project, p.color color, tk.name task FROM sessions s LEFT JOIN projects p ON p.id = "
      "s.project_id LEFT JOIN "
      "tasks tk ON tk.id = s.task_id WHERE s.start < ?2 AND COALESCE(s.end, ?3) > ?1 ORDER BY "
      "s.start",
      {from, to, now});
  out["idle"] = db::query_json(
      "SELECT start, end, action FROM idle_log WHERE start < ?2 AND end > ?1 ORDER BY start",
      {from, to});
  json apps = db::query_json(
      "SELECT start, end, app, site, exe, title FROM app_usage WHERE start < ?2 AND end > ?1 AND "
      "end - start >= 5 "
      "ORDER BY start",
      {from, to});
  for (auto& row : apps) {
    const Members m(row);
    row["category"] = db::app_category(m.text("exe"), m.text("site"));
  }
  out["apps"] = std::move(apps);
  out["activity"] = db::query_json(
      "SELECT slot, active, total FROM activity WHERE slot >= ?1 AND slot < ?2 ORDER BY slot",
      {from, to});
  out["shots"] = db::query_json(
      "SELECT id, ts, monitor, encrypted FROM screenshots WHERE ts >= ?1 AND ts < ?2 ORDER BY ts",
      {from, to});
  return out;
}

Answer cmd_goals(Args&) {
  const stats::Streaks streaks = stats::streaks();
  const json rows = db::query_json("SELECT id, earned FROM badges");
  json list = json::array();
  for (const auto id : badges::BADGE_IDS) {
    json earned = nullptr;
    for (const auto& row : rows) {
      if (row.contains("id") && row["id"] == id) {
        earned = row["earned"];
        break;
      }
    }
    list.push_back({{"id", id}, {"earned", earned}});
  }
  return json{{"streak", streaks.current},
              {"best", streaks.best},
              {"badges", list},
              {"pomos", badges::pomos()}};
}

Answer cmd_heatmap(Args& a) {
  const int32_t year = a.i32("year");
  if (!a.ok()) return rejected(a);
  const int64_t now = util::now_secs();
  const int64_t from = util::day_bounds(std::to_string(year) + "-01-01").first;
  const int64_t to = util::day_bounds(std::to_string(year) + "-12-31").second;
  const json rows = db::query_json(
      "SELECT date(start, 'unixepoch', 'localtime') d, SUM(MIN(COALESCE(end, ?3), ?2) - MAX(start, "
      "?1)) secs FROM "
      "sessions WHERE kind = 'work' AND start < ?2 AND COALESCE(end, ?3) > ?1 GROUP BY d",
      {from, to, now});
  json days = json::object();
  for (const auto& row : rows) {
    if (row["d"].is_string() && row["secs"].is_number_integer())
      days[row["d"].get<std::string>()] = row["secs"];
  }
  const stats::Streaks streaks = stats::streaks();
  return json{{"year", year},
              {"days", days},
              {"goal", static_cast<int64_t>(util::settings_get().daily_goal_min) * 60},
              {"streak", streaks.current},
              {"best_streak", streaks.best}};
}

Answer cmd_rules(Args&) {
  return db::query_json("SELECT name, category FROM app_rules ORDER BY category, name");
}

Answer cmd_rule_set(Args& a) {
  const std::string given = a.text("name");
  const std::string category = a.text("category");
  if (!a.ok()) return rejected(a);
  const std::string name = util::to_lower(util::trim(given));
  static constexpr std::array<std::string_view, 3> kCategories = {"productive", "neutral",
                                                                  "distracting"};
  if (name.empty()) return util::Error{"bad rule"};
  if (std::find(kCategories.begin(), kCategories.end(), category) == kCategories.end()) {
    return util::Error{"bad rule"};
  }
  if (auto refusal = util::text_refusal(name, util::kRuleLimit)) return *refusal;
  auto r = db::execute(db::writes::kRuleSave, {name, category});
  if (!r) return util::Error{r.error()};
  return json(nullptr);
}

}  // namespace app
