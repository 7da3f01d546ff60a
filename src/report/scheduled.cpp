// The weekly or monthly summary written by itself: once per period, for the
// period just before today, remembered in the settings so that a restart does
// not write it twice.
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "db/query.h"
#include "report/report.h"
#include "stats/dates.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/settings/settings.h"
#include "util/text.h"

namespace report {
namespace {

// "%G-%V" or "%Y-%m" of a day number; both are plain numbers in every locale.
std::string day_format(stats::DayNumber day, const char* format) {
  const time_t t = static_cast<time_t>(day * 86400);
  tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return {};
  char buf[32];
  return strftime(buf, sizeof buf, format, &utc) > 0 ? std::string(buf) : std::string();
}

// The period this run wrote last, with the data folder whose settings keep
// its key: while that save fails, this keeps the run from writing the same
// report again.
std::mutex written_mutex;
std::string written_key;

}  // namespace

std::optional<AutoPeriod> auto_period(const std::string& mode, const std::string& today) {
  const auto day = stats::date_parse(today);
  if (!day) return std::nullopt;
  if (mode == "weekly") {
    const int64_t weekday = ((*day + 3) % 7 + 7) % 7;  // Monday 0: 1970-01-01 was a Thursday
    const stats::DayNumber monday = *day - weekday;
    const stats::DayNumber first = monday - 7;
    return AutoPeriod{stats::date_format(first), stats::date_format(monday - 1),
                      "W" + day_format(first, "%G-%V"), "Weekly report"};
  }
  if (mode == "monthly") {
    const std::string text = stats::date_format(*day);
    const auto first_this = stats::date_parse(text.substr(0, 8) + "01");
    if (!first_this) return std::nullopt;
    const stats::DayNumber last = *first_this - 1;
    const std::string last_text = stats::date_format(last);
    return AutoPeriod{last_text.substr(0, 8) + "01", last_text, "M" + day_format(last, "%Y-%m"),
                      "Monthly report"};
  }
  return std::nullopt;
}

std::optional<std::string> report_auto() {
  const util::Settings settings = util::settings_get();
  const auto period = auto_period(settings.auto_report, util::today_text());
  if (!period || period->key == settings.last_report) return std::nullopt;
  // No page waits on the schedule. A key that cannot be saved is saved again
  // at the next round; should the program stop first, the next start writes
  // the same report again under the same name, which loses nothing.
  const auto remember = [&] {
    // Only this one key changes, on the record as it stands now.
    (void)util::settings_update([&](util::Settings& s) { s.last_report = period->key; });
  };
  const std::string run_key = util::path_text(util::data_dir()) + "\n" + period->key;
  {
    std::lock_guard lock(written_mutex);
    if (written_key == run_key) {
      remember();
      return std::nullopt;
    }
  }
  const int64_t r0 = util::day_bounds(period->from).first;
  const int64_t r1 = util::day_bounds(period->to).second;
  // A count that cannot be read is no empty period: the next round reads again.
  const auto sessions = db::query_i64_checked(
      "SELECT COUNT(*) FROM sessions WHERE start >= ?1 AND start < ?2", {r0, r1});
  if (!sessions) return std::nullopt;
  if (*sessions == 0) {
    remember();
    return std::nullopt;
  }
  const std::filesystem::path folder = settings.reports_folder.empty()
                                           ? util::docs_dir() / "Reports"
                                           : std::filesystem::path(settings.reports_folder);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path path =
      folder /
      util::filename_safe(period->title + " " + period->from + " to " + period->to + ".pdf");
  const std::string path_text = util::path_text(path);
  if (!summary_pdf(path.string(), period->from, period->to, period->title)) return std::nullopt;
  {
    std::lock_guard lock(written_mutex);
    written_key = run_key;
  }
  remember();
  return path_text;
}

}  // namespace report
