/*
 * Fills the open database with one generated year of use, 2025, inside one transaction: twenty
 * projects, 200 app rules, then for each working day its sessions, usage rows, activity slots and
 * a goal key. Every row written is counted into the returned YearShape. The fixed seed gives the
 * same rows on every run. YearStore sets up the data folder with Europe/Berlin as its zone and the
 * fake clock before it generates.
 */
#include "stats/year_data.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "db/connection.h"
#include "platform/fake/fake_system.h"
#include "util/clock.h"
#include "util/settings/settings.h"

namespace bench {
namespace {

// Chained binders over one prepared statement; run steps it once, then resets it and clears its
// bindings, so a parameter left unbound for the next row is NULL.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& i(int col, int64_t v) {
    sqlite3_bind_int64(stmt_, col, v);
    return *this;
  }
  Stmt& d(int col, double v) {
    sqlite3_bind_double(stmt_, col, v);
    return *this;
  }
  Stmt& t(int col, const std::string& v) {
    // SQLITE_TRANSIENT has SQLite copy the text, so temporaries such as "p" + to_string(p) may die
    // right after binding.
    sqlite3_bind_text(stmt_, col, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& null(int col) {
    sqlite3_bind_null(stmt_, col);
    return *this;
  }
  void run() {
    sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

int64_t local_time(int year, int month, int day, int hour, int minute) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // -1 lets mktime choose daylight saving from TZ, so 9:00 is local 9:00 in summer and in winter
  // alike.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

struct App {
  std::string exe;
  std::string name;
  bool browser;
};

}  // namespace

YearShape generate_year() {
  std::mt19937_64 rng(20250101);
  // Draws in [0, n) by modulo; every draw advances the one seeded stream, so the order of calls
  // below fixes the data.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };

  std::vector<App> apps;
  const char* const browsers[] = {"chrome.exe", "firefox.exe", "msedge.exe"};
  for (const char* b : browsers)
    apps.push_back({b, std::string(b).substr(0, std::string(b).find('.')), true});
  for (int i = 0; i < 22; ++i)
    apps.push_back({"tool" + std::to_string(i) + ".exe", "Tool " + std::to_string(i), false});
  std::vector<std::string> sites;
  for (int i = 0; i < 150; ++i) sites.push_back("site" + std::to_string(i) + ".example.com");

  YearShape shape;
  auto guard = db::CONNECTION.lock();
  sqlite3* db = guard.get();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  {
    Stmt project(db,
                 "INSERT INTO projects(id, uid, name, client, rate, color, created) VALUES (?1, "
                 "?2, ?3, ?4, ?5, '#6366f1', 0)");
    for (int p = 1; p <= 20; ++p) {
      project.i(1, p)
          .t(2, "p" + std::to_string(p))
          .t(3, "Project " + std::to_string(p))
          .t(4, "Client " + std::to_string(p % 7))
          .d(5, p % 4 == 0 ? 0.0 : 12.5 * p + 0.33)
          .run();
    }
    Stmt rule(db, "INSERT OR IGNORE INTO app_rules(name, category) VALUES (?1, ?2)");
    const char* const categories[] = {"productive", "neutral", "distracting"};
    for (int r = 0; r < 200; ++r) {
      const std::string name =
          r < 150 ? sites[static_cast<size_t>(r)] : "tool" + std::to_string(r - 150) + ".exe";
      rule.t(1, name).t(2, categories[r % 3]).run();
    }

    Stmt session(db,
                 "INSERT INTO sessions(uid, kind, start, end, project_id, source) VALUES ('u', ?1, "
                 "?2, ?3, ?4, 'timer')");
    Stmt usage(
        db,
        "INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Stmt slot(db, "INSERT OR REPLACE INTO activity(slot, active, total) VALUES (?1, ?2, ?3)");
    Stmt goal(db, "INSERT OR REPLACE INTO kv(k, v) VALUES (?1, '1')");

    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        const int64_t noon = local_time(2025, month, day, 12, 0);
        tm check{};
        const time_t nt = static_cast<time_t>(noon);
        localtime_r(&nt, &check);
        // mktime normalizes a day past the month's end, so day 31 of June comes back as July 1
        // with another tm_mon.
        if (check.tm_mon != month - 1) break;                    // past the month's end
        if (check.tm_wday == 0 || check.tm_wday == 6) continue;  // weekend
        if (pick(24) == 0) continue;                             // a day off now and then
        ++shape.work_days;
        const int64_t begin = local_time(2025, month, day, 9, static_cast<int>(pick(20)));
        const int64_t finish = begin + 8 * 3600;
        // Sessions: a change every 45 minutes, every fourth one a break.
        int block = 0;
        // Eight hours in 45-minute steps make 11 blocks, the last clipped to 30 minutes; blocks 3
        // and 7 are breaks.
        for (int64_t t = begin; t < finish; t += 45 * 60, ++block) {
          const bool brk = block % 4 == 3;
          session.t(1, brk ? "break" : "work").i(2, t).i(3, std::min(t + 45 * 60, finish));
          // Breaks and about one work session in five have no project.
          if (brk || pick(5) == 0) {
            session.null(4);
          } else {
            session.i(4, static_cast<int64_t>(1 + pick(20)));
          }
          session.run();
          ++shape.sessions;
        }
        // Usage: a new application or window every 30 seconds.
        for (int64_t t = begin; t < finish; t += 30) {
          const App& app = apps[pick(apps.size())];
          const std::string site = app.browser ? sites[pick(sites.size())] : std::string();
          usage.i(1, t)
              .i(2, t + 30)
              .t(3, app.exe)
              .t(4, app.name)
              .t(5, "Window " + std::to_string(pick(1000)))
              .t(6, site)
              .run();
          ++shape.usage_rows;
        }
        // Starts at the 10-minute slot holding begin: a 9:07 start gives a first slot at 9:00.
        // Each slot is active for 300 to 600 of its 600 seconds.
        for (int64_t s = begin / 600 * 600; s < finish; s += 600) {
          slot.i(1, s).i(2, static_cast<int64_t>(300 + pick(301))).i(3, 600).run();
          ++shape.activity_slots;
        }
        char key[32];
        std::snprintf(key, sizeof key, "goal:2025-%02d-%02d", month, day);
        goal.t(1, key).run();
      }
    }
    Stmt kv(db, "INSERT OR REPLACE INTO kv(k, v) VALUES ('pomos', '137')");
    kv.run();
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return shape;
}

YearStore::YearStore() : Store("Europe/Berlin") {
  // Sets the fake clock 18 hours past the first bound of 2025-12-31 before generating.
  sys->set_now(static_cast<double>(util::day_bounds("2025-12-31").first + 18 * 3600));
  shape = generate_year();
}

}  // namespace bench
