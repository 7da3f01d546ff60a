// Seconds per application, per web site and per category over a range of
// days, from the usage rows grouped by SQLite.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "db/categories.h"
#include "db/query.h"
#include "stats/stats.h"
#include "util/clock.h"

namespace stats {
namespace {

using nlohmann::json;

constexpr size_t kMaxEntries = 60;

std::string text_member(const json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json first_entries(std::vector<json> rows) {
  rows_by_secs(rows);
  if (rows.size() > kMaxEntries) rows.resize(kMaxEntries);
  json out = json::array();
  for (json& row : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace

void rows_by_secs(std::vector<json>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const json& a, const json& b) { return int_member(a, "secs") > int_member(b, "secs"); });
}

json usage_range(const std::string& from, const std::string& to) {
  const int64_t r0 = util::day_bounds(from).first;
  const int64_t r1 = util::day_bounds(to).second;
  const json rows = db::query_json(
      "SELECT exe, app, site, SUM(MIN(end, ?2) - MAX(start, ?1)) secs FROM app_usage\n"
      "WHERE start < ?2 AND end > ?1 GROUP BY exe, site ORDER BY secs DESC",
      {r0, r1});

  std::vector<json> apps;
  std::unordered_map<std::string, size_t> app_index;  // exe -> position in apps
  std::vector<json> sites;
  std::map<std::string, int64_t> categories;
  for (const json& row : rows) {
    const int64_t secs = int_member(row, "secs");
    if (secs <= 0) continue;
    const std::string exe = text_member(row, "exe");
    const std::string site = text_member(row, "site");
    const std::string category = db::app_category(exe, site);
    categories[category] += secs;
    const json app = row.contains("app") ? row["app"] : json(nullptr);
    if (!site.empty()) {
      sites.push_back({{"name", site}, {"secs", secs}, {"category", category}, {"app", app}});
    }
    auto [it, added] = app_index.try_emplace(exe, apps.size());
    if (added) {
      apps.push_back({{"name", app}, {"exe", exe}, {"secs", 0}, {"category", db::app_category(exe, "")}});
    }
    json& entry = apps[it->second];
    entry["secs"] = int_member(entry, "secs") + secs;
  }

  json result = json::object();
  result["apps"] = first_entries(std::move(apps));
  result["sites"] = first_entries(std::move(sites));
  result["categories"] = json::object();
  for (const auto& [name, secs] : categories) result["categories"][name] = secs;
  return result;
}

}  // namespace stats
