// Small database fixtures for the statistics and badge tests: rows written
// straight into the tables, times given as local wall-clock texts.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/query.h"
#include "support/must.h"
#include "support/temp_dir.h"

namespace fixture {

// "YYYY-MM-DD HH:MM[:SS]" as local time in the current TZ; the first of two
// moments when the wall time repeats.
inline int64_t at(const std::string& text) {
  tm t{};
  int seconds = 0;
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
              &t.tm_min, &seconds);
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_sec = seconds;
  t.tm_isdst = 1;  // try summer time first, so a repeated hour gives its first pass
  tm probe = t;
  const time_t summer = mktime(&probe);
  if (probe.tm_isdst > 0 && probe.tm_hour == t.tm_hour && probe.tm_min == t.tm_min) return summer;
  t.tm_isdst = 0;
  return mktime(&t);
}

inline int64_t project(const std::string& name, double rate) {
  return testing_support::must(db::insert(
      "INSERT INTO projects(uid, name, client, rate, created) VALUES ('p', ?1, 'ACME', ?2, 0)",
      {name, rate}));
}

// A session; no end leaves it running.
inline int64_t session(const std::string& kind, int64_t start, std::optional<int64_t> end,
                       std::optional<int64_t> project_id = std::nullopt) {
  return testing_support::must(db::insert(
      "INSERT INTO sessions(uid, kind, start, end, project_id) VALUES ('s', ?1, ?2, ?3, ?4)",
      {kind, start, end, project_id}));
}

inline void usage(int64_t start, int64_t end, const std::string& exe, const std::string& app,
                  const std::string& site = "") {
  testing_support::must(db::execute("INSERT INTO app_usage(start, end, exe, app, site) VALUES (?1, ?2, ?3, ?4, ?5)",
                    {start, end, exe, app, site}));
}

inline void activity(int64_t slot, int64_t active, int64_t total) {
  testing_support::must(db::execute("INSERT INTO activity(slot, active, total) VALUES (?1, ?2, ?3)",
                    {slot, active, total}));
}

inline void rule(const std::string& name, const std::string& category) {
  testing_support::must(db::execute("INSERT OR REPLACE INTO app_rules(name, category) VALUES (?1, ?2)",
                    {name, category}));
}

}  // namespace fixture
