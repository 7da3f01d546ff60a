// Start-up recovery after a crash that left many sessions open, at two sizes
// ten times apart: 100 and 1,000 open sessions with the 2,000 and 20,000
// usage rows recorded in them, after the same closed history. Besides the
// time, the counter vm_steps (SQLite's virtual machine steps, counted by a
// progress handler) holds on a busy machine: from the first size to the
// second it grows less than tenfold when the work grows with the rows, and
// about a hundredfold when it grows with sessions times rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/heartbeat.h"
#include "db/schema.h"

namespace {

constexpr int64_t kNow = 1772442000;

void must(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return;
  std::fprintf(stderr, "recovery bench: %s: %s\n", sql.c_str(), error != nullptr ? error : "");
  std::abort();
}

// `rows` of `count` numbered from 0 as k, with the statement's text around it.
std::string each(int64_t count, const std::string& insert_select) {
  return "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k < " +
         std::to_string(count - 1) + ") " + insert_select;
}

// A closed history of 20,000 sessions and usage rows, then `open` sessions
// left open ten minutes apart, with 20 usage rows each, the newest of them
// recorded after the last heartbeat.
sqlite3* crashed_database(int64_t open) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  must(db, db::kSchema);
  const std::string past = std::to_string(kNow - 86400 * 400);
  must(db, each(20000, "INSERT INTO sessions(uid, kind, start, end) SELECT 'old' || k, 'work', " +
                           past + " + k * 1200, " + past + " + k * 1200 + 600 FROM i"));
  must(db, each(20000, "INSERT INTO app_usage(start, end, exe, app) SELECT " + past +
                           " + k * 1200, " + past + " + k * 1200 + 300, 'old', 'old' FROM i"));
  const std::string first = std::to_string(kNow - open * 600);
  must(db, each(open, "INSERT INTO sessions(uid, kind, start) SELECT 'open' || k, 'work', " +
                          first + " + k * 600 FROM i"));
  must(db, each(open * 20, "INSERT INTO app_usage(start, end, exe, app) SELECT " + first +
                               " + k * 30, " + first + " + k * 30 + 45, 'e', 'e' FROM i"));
  must(db, "INSERT INTO kv(k, v) VALUES ('alive', '" + std::to_string(kNow - 300) + "')");
  return db;
}

int count_step(void* steps) {
  ++*static_cast<int64_t*>(steps);
  return 0;
}

void Recovery(benchmark::State& state) {
  const int64_t open = state.range(0);
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = crashed_database(open);
    steps = 0;
    sqlite3_progress_handler(db, 100, count_step, &steps);
    state.ResumeTiming();
    const auto closed = db::close_open_sessions(db, kNow);
    state.PauseTiming();
    if (!closed) {
      std::fprintf(stderr, "recovery bench: %s\n", closed.error().c_str());
      std::abort();
    }
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["vm_steps"] = static_cast<double>(steps) * 100;
}

// 100 and 1,000 open sessions: 2,000 and 20,000 usage rows in them.
BENCHMARK(Recovery)->Arg(100)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
