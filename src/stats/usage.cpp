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

// Both statements give the same rows. An interval query can bound the start
// index on one side only, so a day in the middle of a year of rows would scan
// half of them; no row is longer than the longest one (idx_usage_len finds it
// at once), which bounds the other side. A long range reads most rows anyway
// and is cheaper in the order of idx_usage_group, which spares sorting them
// for the grouping. A row that ends before it starts (stored by an older
// version) counts nothing rather than taking time off its application.
constexpr int64_t kShortRange = 62 * 86400;
constexpr const char* kWholeScan =
    "SELECT exe, app, site, SUM(MAX(MIN(end, ?2) - MAX(start, ?1), 0)) secs FROM app_usage\n"
    "WHERE start < ?2 AND end > ?1 GROUP BY exe, site ORDER BY secs DESC";
constexpr const char* kBoundedScan =
    "SELECT exe, app, site, SUM(MAX(MIN(end, ?2) - MAX(start, ?1), 0)) secs FROM app_usage\n"
    "WHERE start < ?2 AND end > ?1 AND start > ?1 - (SELECT MAX(end - start) FROM app_usage)\n"
    "GROUP BY exe, site ORDER BY secs DESC";

json first_entries(std::vector<json> rows) {
  rows_by_secs(rows);
  if (rows.size() > kMaxEntries) rows.resize(kMaxEntries);
  json out = json::array();
  for (json& row : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace

void rows_by_secs(std::vector<json>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return int_member(a, "secs") > int_member(b, "secs");
  });
}

json usage_range(const std::string& from, const std::string& to) {
  const int64_t r0 = util::day_bounds(from).first;
  const int64_t r1 = util::day_bounds(to).second;
  const json rows = db::query_json(r1 - r0 > kShortRange ? kWholeScan : kBoundedScan, {r0, r1});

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
      apps.push_back(
          {{"name", app}, {"exe", exe}, {"secs", 0}, {"category", db::app_category(exe, "")}});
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
