// One tracker tick with the fake platform, against an empty database and
// against one holding a year of history (250 working days of sessions,
// application-usage rows and activity slots). The tick must not grow with
// the history.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_store.h"
#include "db/connection.h"
#include "db/query.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_system.h"
#include "tracker/state.h"
#include "tracker/tick.h"
#include "util/settings/settings.h"

namespace {

// A write that fails would time another history than the one described.
template <typename T>
void written(const util::Result<T>& result) {
  if (result) return;
  std::fprintf(stderr, "tick bench: %s\n", result.error().c_str());
  std::abort();
}

constexpr int64_t kNow = 1772442000;  // a Monday, 09:00 UTC

// A data folder of its own for each run, removed afterwards; the fake shell
// takes the tracker's events.
struct Store : bench::Store {
  platform::fake::FakeShell* shell = &platform::fake::install_shell();
  Store() { tracker::state_reset(); }
};

// The year in one transaction, written as the tracker writes its sessions.
util::Result<void> year_of_history(db::Transaction& tx) {
  if (auto r = tx.execute(
          "INSERT INTO projects(id, uid, name, rate, created) VALUES (1, 'p', 'Client', 40, 0)");
      !r)
    return util::Error{r.error()};
  const int64_t first_day = (kNow / 86400 - 365) * 86400;
  int working_days = 0;
  for (int64_t day = first_day; working_days < 250; day += 86400) {
    const int64_t weekday = (day / 86400 + 4) % 7;  // 0 = Sunday
    if (weekday == 0 || weekday == 6) continue;
    ++working_days;
    int64_t t = day + 9 * 3600;
    db::SessionChange change;
    for (int i = 0; i < 8;
         ++i) {  // eight work stretches of 50 min, each followed by a 10 min break
      change.rows.push_back({"work", t, t + 3000, 1, std::nullopt, "timer"});
      change.rows.push_back({"break", t + 3000, t + 3600, 1, std::nullopt, "timer"});
      t += 3600;
    }
    if (auto r = db::session_change(tx, change); !r) return util::Error{r.error()};
    for (int i = 0; i < 200; ++i) {  // a usage row every 2.4 minutes of the working day
      const int64_t s = day + 9 * 3600 + i * 144;
      auto r = tx.execute(
          "INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?2, 'chrome.exe', "
          "'Chrome', ?3, ?4)",
          {s, s + 140, "Page " + std::to_string(i), i % 2 == 0 ? "github.com" : "youtube.com"});
      if (!r) return util::Error{r.error()};
    }
    for (int64_t slot = day + 9 * 3600; slot < day + 17 * 3600; slot += 600) {
      if (auto r =
              tx.execute("INSERT INTO activity(slot, active, total) VALUES (?1, 500, 600)", {slot});
          !r)
        return util::Error{r.error()};
    }
  }
  return {};
}

void add_year_of_history() {
  written(db::transaction(year_of_history));
}

void tick_bench(benchmark::State& state, bool history) {
  Store store;
  if (history) add_year_of_history();
  if (!util::settings_update([](util::Settings& s) { s.project_id = 1; })) {
    state.SkipWithError("the settings could not be saved");
    return;
  }
  store.sys->set_now(static_cast<double>(kNow));
  store.sys->set_foreground(platform::WindowSample{"Pull requests - GitHub - Google Chrome",
                                                   "/opt/google/chrome/chrome", "chrome.exe",
                                                   "Google-chrome"});
  written(tracker::work_start("timer"));
  uint64_t n = 0;
  for (auto _ : state) {
    store.sys->advance(1.0);
    store.sys->press_key();
    tracker::tick(++n);
    if (n % 256 == 0) store.shell->clear();  // the fake shell keeps every event
  }
  state.counters["rows"] = static_cast<double>(db::query_i64("SELECT COUNT(*) FROM sessions") +
                                               db::query_i64("SELECT COUNT(*) FROM app_usage") +
                                               db::query_i64("SELECT COUNT(*) FROM activity"));
  written(tracker::work_end());
}

void BM_TickEmptyDatabase(benchmark::State& state) {
  tick_bench(state, false);
}
void BM_TickYearOfHistory(benchmark::State& state) {
  tick_bench(state, true);
}

BENCHMARK(BM_TickEmptyDatabase)->Iterations(3000);
BENCHMARK(BM_TickYearOfHistory)->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
