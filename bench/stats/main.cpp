// Statistics over a generated year of use, each beside its floor: one plain
// SQLite aggregate scan of the same rows, the least any implementation of the
// figure has to read.
//   build/bench/stats --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "badges/badges.h"
#include "db/connection.h"
#include "platform/fake/fake_system.h"
#include "stats/stats.h"
#include "stats/year_data.h"
#include "util/clock.h"
#include "util/settings/settings.h"

namespace {

struct Range {
  const char* from;
  const char* to;
};
constexpr Range kYear{"2025-01-01", "2025-12-31"};
constexpr Range kMonth{"2025-06-01", "2025-06-30"};
constexpr Range kDay{"2025-06-17", "2025-06-17"};
constexpr Range kLastDay{"2025-12-31", "2025-12-31"};

int64_t now_value() {
  return util::now_secs();
}

// Steps a statement over the range bounds and reads every column of every row.
void scan(const char* sql, const Range& r) {
  const int64_t r0 = util::day_bounds(r.from).first;
  const int64_t r1 = util::day_bounds(r.to).second;
  auto guard = db::CONNECTION.lock();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(guard.get(), sql, -1, &stmt, nullptr);
  sqlite3_bind_int64(stmt, 1, r0);
  sqlite3_bind_int64(stmt, 2, r1);
  sqlite3_bind_int64(stmt, 3, now_value());
  int64_t sink = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) sink += sqlite3_column_int64(stmt, c);
  }
  sqlite3_finalize(stmt);
  benchmark::DoNotOptimize(sink);
}

// What range and day statistics read: the sessions and activity slots of the
// range, summed per day.
void sessions_floor(const Range& r) {
  scan(
      "SELECT start / 86400 d, kind, SUM(COALESCE(end, ?3) - start) FROM sessions "
      "WHERE start < ?2 AND COALESCE(end, ?3) > ?1 GROUP BY d, kind",
      r);
  scan(
      "SELECT slot / 86400 d, SUM(active), SUM(total) FROM activity WHERE slot >= ?1 AND slot < ?2 "
      "GROUP BY d",
      r);
}

// The grouped usage rows, through the same filter that usage_range uses for
// a range of that length.
void usage_floor(const Range& r) {
  if (std::string(r.from) == r.to) {
    scan(
        "SELECT exe, site, SUM(end - start) FROM app_usage WHERE start < ?2 AND end > ?1 "
        "AND start > ?1 - (SELECT MAX(end - start) FROM app_usage) GROUP BY exe, site",
        r);
  } else {
    scan(
        "SELECT exe, site, SUM(end - start) FROM app_usage WHERE start < ?2 AND end > ?1 GROUP BY "
        "exe, site",
        r);
  }
}

template <typename F>
void run(benchmark::State& state, F body) {
  for (auto _ : state) body();
}

void BM_stats_range(benchmark::State& s, Range r) {
  run(s, [&] { benchmark::DoNotOptimize(stats::range_stats(r.from, r.to)); });
}
void BM_stats_range_floor(benchmark::State& s, Range r) {
  run(s, [&] { sessions_floor(r); });
}
void BM_usage_range(benchmark::State& s, Range r) {
  run(s, [&] { benchmark::DoNotOptimize(stats::usage_range(r.from, r.to)); });
}
void BM_usage_range_floor(benchmark::State& s, Range r) {
  run(s, [&] { usage_floor(r); });
}
void BM_day_stats(benchmark::State& s, Range r) {
  run(s, [&] { benchmark::DoNotOptimize(stats::day_stats(r.from)); });
}
void BM_day_stats_floor(benchmark::State& s, Range r) {
  run(s, [&] { sessions_floor(r); });
}
void BM_badges_check(benchmark::State& s) {
  run(s, [] { benchmark::DoNotOptimize(badges::badges_check()); });
}
// Every row the badge figures read: all sessions and all activity slots.
void BM_badges_check_floor(benchmark::State& s) {
  run(s, [] {
    scan("SELECT kind, SUM(COALESCE(end, ?3) - start) FROM sessions GROUP BY kind", kYear);
    scan("SELECT slot / 86400 d, SUM(active), SUM(total) FROM activity GROUP BY d", kYear);
  });
}

// With --benchmark_repetitions, the fastest repetition beside mean and median:
// on a busy machine it is the figure least disturbed by other work.
double fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

#define HL_RANGE_BENCH(fn, range)     \
  BENCHMARK_CAPTURE(fn, range, range) \
      ->Unit(benchmark::kMillisecond) \
      ->ComputeStatistics("min", fastest)
HL_RANGE_BENCH(BM_stats_range, kYear);
HL_RANGE_BENCH(BM_stats_range_floor, kYear);
HL_RANGE_BENCH(BM_stats_range, kMonth);
HL_RANGE_BENCH(BM_stats_range_floor, kMonth);
HL_RANGE_BENCH(BM_stats_range, kDay);
HL_RANGE_BENCH(BM_stats_range_floor, kDay);
HL_RANGE_BENCH(BM_usage_range, kYear);
HL_RANGE_BENCH(BM_usage_range_floor, kYear);
HL_RANGE_BENCH(BM_usage_range, kMonth);
HL_RANGE_BENCH(BM_usage_range_floor, kMonth);
HL_RANGE_BENCH(BM_usage_range, kDay);
HL_RANGE_BENCH(BM_usage_range_floor, kDay);
HL_RANGE_BENCH(BM_usage_range, kLastDay);
HL_RANGE_BENCH(BM_usage_range_floor, kLastDay);
HL_RANGE_BENCH(BM_day_stats, kDay);
HL_RANGE_BENCH(BM_day_stats_floor, kDay);
HL_RANGE_BENCH(BM_day_stats, kLastDay);
HL_RANGE_BENCH(BM_day_stats_floor, kLastDay);
BENCHMARK(BM_badges_check)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_badges_check_floor)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::YearStore year;
  const bench::YearShape& shape = year.shape;
  std::printf("year: %lld working days, %lld sessions, %lld usage rows, %lld activity slots\n",
              static_cast<long long>(shape.work_days), static_cast<long long>(shape.sessions),
              static_cast<long long>(shape.usage_rows),
              static_cast<long long>(shape.activity_slots));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // HL_BENCH_KEEP leaves the generated database behind for query-plan work.
  if (getenv("HL_BENCH_KEEP") != nullptr) {
    year.keep = true;
    std::printf("kept %s\n", (year.dir / "tracker.db").c_str());
  }
  return 0;
}
