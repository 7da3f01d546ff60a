// Backup and restore of the statistics benchmark's year of use, each beside
// one password key derivation alone: the derivation is the fixed price of a
// password; everything else (copy, archive, encryption, checks, swap) should
// cost no more than it. The "VACUUM INTO" copy the backup starts from is
// timed alone too, as the floor of any backup made that way.
//   build/bench/backup --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>

#include "app/backup.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_system.h"
#include "stats/year_data.h"
#include "util/clock.h"
#include "util/random.h"
#include "util/settings.h"

namespace {

std::filesystem::path g_backup;

void BM_KeyDerive(benchmark::State& state) {
  const auto salt = util::random16();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::key_derive("correct horse", salt));
}
BENCHMARK(BM_KeyDerive)->Unit(benchmark::kMillisecond)->UseRealTime();

// The consistent copy alone, as the backup makes it: the part of a backup
// that rebuilds every table and index, whatever happens to its bytes later.
void BM_VacuumIntoAlone(benchmark::State& state) {
  const auto copy = g_backup.parent_path() / "vacuum-copy.db";
  for (auto _ : state) {
    std::filesystem::remove(copy);
    if (auto done = app::database_vacuum_into(copy); !done) state.SkipWithError(done.error().c_str());
  }
  std::filesystem::remove(copy);
}
BENCHMARK(BM_VacuumIntoAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupWrite(benchmark::State& state) {
  for (auto _ : state) {
    if (auto done = app::backup_write(g_backup, "correct horse"); !done) state.SkipWithError(done.error().c_str());
  }
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(g_backup)) / 1048576.0;
}
BENCHMARK(BM_BackupWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupRead(benchmark::State& state) {
  for (auto _ : state) {
    if (auto done = app::backup_read(g_backup, "correct horse"); !done) state.SkipWithError(done.error().c_str());
  }
}
BENCHMARK(BM_BackupRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::YearStore year;
  const bench::YearShape& shape = year.shape;
  platform::fake::install_shell();  // a restore tells the (absent) windows
  std::printf("year: %lld sessions, %lld usage rows, %lld activity slots; database %.1f MiB\n",
              static_cast<long long>(shape.sessions), static_cast<long long>(shape.usage_rows),
              static_cast<long long>(shape.activity_slots),
              static_cast<double>(std::filesystem::file_size(db::file_path())) / 1048576.0);
  g_backup = year.dir / "year.zqbackup";
  if (auto done = app::backup_write(g_backup, "correct horse"); !done) {
    std::fprintf(stderr, "backup: %s\n", done.error().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
