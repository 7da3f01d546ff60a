// Backup and restore of the statistics benchmark's year of use, each beside
// one password key derivation alone: the derivation is the fixed price of a
// password; everything else (copy, archive, encryption, checks, swap) should
// cost no more than it. The "VACUUM INTO" copy the backup starts from is
// timed alone too, as the floor of any backup made that way.
//   build/bench/backup --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// With --memory it instead restores, each in a process of its own, a 1.5 GB
// file that starts with the backup's magic (a wrong password, as far as the
// restore can tell) and a small backup whose database inflates to 1 GiB, and
// prints how far the peak resident memory rose over what was resident before,
// beside the file's and the database's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/backup.h"
#include "archive/zip.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "db/copy.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_system.h"
#include "stats/year_data.h"
#include "util/clock.h"
#include "util/random.h"
#include "util/settings/settings.h"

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
    if (auto done = db::vacuum_into(copy); !done) state.SkipWithError(done.error().c_str());
  }
  std::filesystem::remove(copy);
}
BENCHMARK(BM_VacuumIntoAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupWrite(benchmark::State& state) {
  for (auto _ : state) {
    if (auto done = app::backup_write(g_backup, "correct horse"); !done)
      state.SkipWithError(done.error().c_str());
  }
  state.counters["file_MiB"] =
      static_cast<double>(std::filesystem::file_size(g_backup)) / 1048576.0;
}
BENCHMARK(BM_BackupWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupRead(benchmark::State& state) {
  for (auto _ : state) {
    if (auto done = app::backup_read(g_backup, "correct horse"); !done)
      state.SkipWithError(done.error().c_str());
  }
}
BENCHMARK(BM_BackupRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Peak memory of a restore.

int64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
  }
  return -1;
}

struct Peak {
  double seconds = 0;
  double grew_mib = 0;
  char result[200] = {};
};

// Restores the file in a child process, whose high-water mark starts at what
// it has resident; what the restore answered, its time and how far the peak rose.
Peak peak_of_restore(const std::filesystem::path& file) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t resident = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const auto done = app::backup_read(file, "correct horse");
    Peak peak;
    peak.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak.grew_mib = static_cast<double>(status_kib("VmHWM:") - resident) / 1024.0;
    std::snprintf(peak.result, sizeof peak.result, "%s", done ? "restored" : done.error().c_str());
    if (::write(fds[1], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) _exit(1);
    _exit(0);
  }
  ::close(fds[1]);
  Peak peak;
  if (::read(fds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak))
    std::snprintf(peak.result, 20, "no answer");
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return peak;
}

// A backup of the year's database padded with a table of zero blobs up to
// `total` bytes: a small file that inflates to a large database.
bool padded_backup_write(const std::filesystem::path& dir, const std::filesystem::path& target,
                         uint64_t total, uint64_t& database_size) {
  const auto copy = dir / "padded.db";
  std::filesystem::remove(copy);
  if (!db::vacuum_into(copy)) return false;
  sqlite3* raw = nullptr;
  if (sqlite3_open(copy.c_str(), &raw) != SQLITE_OK) return false;
  const uint64_t have = std::filesystem::file_size(copy);
  const std::string pad =
      "CREATE TABLE pad(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
      "< " +
      std::to_string(((total - have) >> 20) + 1) +
      ") INSERT INTO pad SELECT zeroblob(1048576) FROM n";
  const bool padded = sqlite3_exec(raw, pad.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(raw);
  if (!padded) return false;
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  const size_t size = std::filesystem::file_size(copy);
  database_size = size;
  void* image = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (image == MAP_FAILED) return false;
  const archive::ZipEntry entries[] = {
      {"tracker.db", std::span<const uint8_t>(static_cast<const uint8_t*>(image), size)}};
  auto zip = archive::zip_build(entries, app::kBackupDeflateLevel);
  ::munmap(image, size);
  std::filesystem::remove(copy);
  if (!zip) return false;
  const auto salt = util::random16();
  const auto envelope = crypto::blob_encrypt(crypto::key_derive("correct horse", salt), *zip);
  std::ofstream out(target, std::ios::binary);
  out.write("ZQB1", 4);
  out.write(reinterpret_cast<const char*>(salt.data()), static_cast<std::streamsize>(salt.size()));
  out.write(reinterpret_cast<const char*>(envelope.data()),
            static_cast<std::streamsize>(envelope.size()));
  return out.good();
}

int memory_report(const std::filesystem::path& dir) {
  const auto junk = dir / "junk.zqbackup";
  {
    std::ofstream out(junk, std::ios::binary);
    out.write("ZQB1", 4);
  }
  constexpr uint64_t kJunk = 1'500'000'000;
  std::filesystem::resize_file(junk, kJunk);  // sparse: read whole, no disk taken
  const auto padded = dir / "padded.zqbackup";
  constexpr uint64_t kInflated = uint64_t{1} << 30;
  uint64_t inflated = 0;
  if (!padded_backup_write(dir, padded, kInflated, inflated)) {
    std::fprintf(stderr, "could not write the padded backup\n");
    return 1;
  }
  const Peak a = peak_of_restore(junk);
  std::printf(
      "(a) %.2f GB file with the magic: %s in %.1f s; peak resident memory +%.1f MiB (%.4f of the "
      "file)\n",
      static_cast<double>(kJunk) / 1e9, a.result, a.seconds, a.grew_mib,
      a.grew_mib * 1048576.0 / static_cast<double>(kJunk));
  const Peak b = peak_of_restore(padded);
  std::printf(
      "(b) %.1f MiB backup inflating to %.0f MiB: %s in %.1f s; peak resident memory +%.1f MiB "
      "(%.4f of the "
      "database)\n",
      static_cast<double>(std::filesystem::file_size(padded)) / 1048576.0,
      static_cast<double>(inflated) / 1048576.0, b.result, b.seconds, b.grew_mib,
      b.grew_mib * 1048576.0 / static_cast<double>(inflated));
  std::filesystem::remove(junk);
  std::filesystem::remove(padded);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool memory = argc > 1 && std::strcmp(argv[argc - 1], "--memory") == 0;
  if (memory) --argc;
  benchmark::Initialize(&argc, argv);
  bench::YearStore year;
  const bench::YearShape& shape = year.shape;
  platform::fake::install_shell();  // a restore tells the (absent) windows
  std::printf("year: %lld sessions, %lld usage rows, %lld activity slots; database %.1f MiB\n",
              static_cast<long long>(shape.sessions), static_cast<long long>(shape.usage_rows),
              static_cast<long long>(shape.activity_slots),
              static_cast<double>(std::filesystem::file_size(db::file_path())) / 1048576.0);
  if (memory) return memory_report(year.dir);
  g_backup = year.dir / "year.zqbackup";
  if (auto done = app::backup_write(g_backup, "correct horse"); !done) {
    std::fprintf(stderr, "backup: %s\n", done.error().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
