// Seconds per application, per web site and per category over a range of
// days, from the usage rows grouped by SQLite.
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "db/categories.h"
#include "db/query.h"
#include "stats/stats.h"
#include "util/clock.h"

namespace stats {
namespace {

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

// One grouped usage row.
struct UsageRow {
  std::string exe;
  std::optional<std::string> app;
  std::string site;
  int64_t secs;
};

template <typename Row>
std::vector<Row> first_entries(std::vector<Row> rows) {
  rows_by_secs(rows);
  if (rows.size() > kMaxEntries) rows.resize(kMaxEntries);
  return rows;
}

}  // namespace

Usage usage_range(const std::string& from, const std::string& to) {
  const int64_t r0 = util::day_bounds(from).first;
  const int64_t r1 = util::day_bounds(to).second;
  const std::vector<UsageRow> rows =
      db::query_rows(r1 - r0 > kShortRange ? kWholeScan : kBoundedScan, {r0, r1}, [](const db::Row& row) {
        return UsageRow{row.text(0), row.opt_text(1), row.text(2), row.i64(3)};
      });

  Usage result;
  std::vector<AppTime> apps;
  std::unordered_map<std::string, size_t> app_index;  // exe -> position in apps
  std::vector<SiteTime> sites;
  for (const UsageRow& row : rows) {
    if (row.secs <= 0) continue;
    const std::string category = db::app_category(row.exe, row.site);
    result.categories[category] += row.secs;
    if (!row.site.empty()) sites.push_back({row.site, row.secs, category, row.app});
    auto [it, added] = app_index.try_emplace(row.exe, apps.size());
    if (added) apps.push_back({row.app, row.exe, 0, db::app_category(row.exe, "")});
    apps[it->second].secs += row.secs;
  }
  result.apps = first_entries(std::move(apps));
  result.sites = first_entries(std::move(sites));
  return result;
}

}  // namespace stats
