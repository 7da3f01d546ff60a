// Report files over a generated year of use (about 2,800 sessions), each beside
// the row query that every tabular report and the invoice start from
// (report::export_rows); the summary PDF also beside the statistics it reads.
// The files are built in memory; writing them out is one write and a rename.
//   build/bench/reports --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "db/connection.h"
#include "platform/fake/fake_system.h"
#include "report/report.h"
#include "stats/stats.h"
#include "stats/year_data.h"
#include "util/clock.h"
#include "util/settings/settings.h"

namespace {

constexpr const char* kFrom = "2025-01-01";
constexpr const char* kTo = "2025-12-31";

void BM_export_rows(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(*report::export_rows(kFrom, kTo, std::nullopt));
}
void BM_csv(benchmark::State& s) {
  for (auto _ : s)
    benchmark::DoNotOptimize(report::csv_bytes(*report::export_rows(kFrom, kTo, std::nullopt)));
}
void BM_xlsx(benchmark::State& s) {
  for (auto _ : s)
    benchmark::DoNotOptimize(report::xlsx_bytes(*report::export_rows(kFrom, kTo, std::nullopt)));
}
void BM_docx(benchmark::State& s) {
  for (auto _ : s) {
    benchmark::DoNotOptimize(
        report::docx_bytes(*report::export_rows(kFrom, kTo, std::nullopt), "Work report"));
  }
}
void BM_summary_pdf(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(report::summary_pdf_bytes(kFrom, kTo, "Work report"));
}
// What the summary reads: the range statistics and the usage of the year.
void BM_summary_queries(benchmark::State& s) {
  for (auto _ : s) {
    benchmark::DoNotOptimize(stats::range_stats(kFrom, kTo));
    benchmark::DoNotOptimize(stats::usage_range(kFrom, kTo));
  }
}
void BM_invoice_pdf(benchmark::State& s) {
  const report::InvoiceRequest request = {.from = kFrom, .to = kTo, .currency = "$"};
  for (auto _ : s) benchmark::DoNotOptimize(report::invoice_pdf_bytes(request));
}

double fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

#define HL_REPORT_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest)
HL_REPORT_BENCH(BM_export_rows);
HL_REPORT_BENCH(BM_csv);
HL_REPORT_BENCH(BM_xlsx);
HL_REPORT_BENCH(BM_docx);
HL_REPORT_BENCH(BM_summary_queries);
HL_REPORT_BENCH(BM_summary_pdf);
HL_REPORT_BENCH(BM_invoice_pdf);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::YearStore year;
  const bench::YearShape& shape = year.shape;
  const auto rows = *report::export_rows(kFrom, kTo, std::nullopt);
  std::printf(
      "year: %lld sessions; sizes: csv %zu, xlsx %zu, docx %zu, summary pdf %zu, invoice pdf %zu "
      "bytes\n",
      static_cast<long long>(shape.sessions), report::csv_bytes(rows).size(),
      report::xlsx_bytes(rows)->size(), report::docx_bytes(rows, "Work report")->size(),
      report::summary_pdf_bytes(kFrom, kTo, "Work report").size(),
      report::invoice_pdf_bytes({.from = kFrom, .to = kTo, .currency = "$"}).size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
