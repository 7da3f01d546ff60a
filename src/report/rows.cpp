// The rows every tabular report shares, their cell texts, and the small text
// and file helpers of the writers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "db/earnings.h"
#include "db/query.h"
#include "report/report.h"
#include "stats/dates.h"
#include "stats/stats.h"
#include "util/clock.h"
#include "util/files/whole_file.h"
#include "util/money.h"
#include "util/random.h"
#include "util/text.h"

namespace report {
namespace {

// Sunday comes first, so index 0 matches the weekday arithmetic in long_date, where day number 0
// (a Thursday) maps to index 4.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Parsing and formatting the text again normalizes it. A text that does not parse, or that formats
// as empty, becomes today's date, so a range always has two real days.
std::string day_text(const std::string& text) {
  const auto day = stats::date_parse(text);
  std::string out = day ? stats::date_format(*day) : std::string();
  return out.empty() ? util::today_text() : out;
}

}  // namespace

DayRange day_range(const std::string& from, const std::string& to) {
  return {day_text(from), day_text(to)};
}

// Days count inclusively. If first is day 0 and last is day 399, that is 400 days and allowed; a
// last of day 400 makes 401 and gives "period.long". A reversed range is refused before the length
// is checked.
std::optional<std::string> period_refusal(const DayRange& range, bool summary) {
  const auto first = stats::date_parse(range.from);
  const auto last = stats::date_parse(range.to);
  if (!first || !last) return std::nullopt;  // day_range gives dates; nothing else to judge
  if (*first > *last) return "period.reversed";
  if (summary && *last - *first + 1 > kMaxSummaryDays) return "period.long";
  return std::nullopt;
}

std::string clock_text(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  tm local{};
  // The round-trip cast rejects moments that time_t cannot hold, so they are never formatted as
  // some other time.
  if (static_cast<int64_t>(tt) != t || localtime_r(&tt, &local) == nullptr) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
  return buf;
}

std::string long_date(const std::string& day) {
  const auto n = stats::date_parse(day);
  if (!n) return {};
  const std::string ymd = stats::date_format(*n);
  if (ymd.empty()) return {};
  // The double modulo keeps days before 1970 in 0..6. Day 0 gives (0+4)%7 = 4, "Thu"; day -1 gives
  // ((3%7)+7)%7 = 3, "Wed".
  const int weekday = static_cast<int>(((*n + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  // Characters 5–6 of the "%Y-%m-%d" text give the month, which indexes kMonths from zero: "03"
  // gives "Mar".
  const int month = std::stoi(ymd.substr(5, 2));
  return std::string(kWeekdays[weekday]) + " " + ymd.substr(8, 2) + " " + kMonths[month - 1] + " " +
         ymd.substr(0, 4);
}

std::string short_date(const std::string& day) {
  const std::string text = long_date(day);
  // Dropping the first four characters ("Thu ") of the long form leaves, for example, "01 Jan
  // 1970".
  return text.empty() ? text : text.substr(4);
}

std::string fixed2(double value) {
  // 400 bytes hold the fixed form of any finite double, whose largest has about 309 integer
  // digits. The "0.00" fallback covers a failed conversion, and a tiny negative such as -0.001 is
  // not shown as "-0.00".
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return "0.00";
  std::string out(buf, r.ptr);
  return out == "-0.00" ? "0.00" : out;
}

util::Result<std::vector<ExportRow>> export_rows(const std::string& from, const std::string& to,
                                                 std::optional<int64_t> project_id) {
  const DayRange range = day_range(from, to);
  // r1 is used below with "start < ?2", so it acts as an exclusive end: a session starting on the
  // last day is included whatever its length.
  const int64_t r0 = util::day_bounds(range.from).first;
  const int64_t r1 = util::day_bounds(range.to).second;
  // The columns are read under the connection's lock, the times formatted after it.
  struct Session {
    ExportRow row;
    int64_t start, end;
  };
  // Parameter ?3 (now) closes open sessions. When ?4 is null, the filter keeps every project's
  // sessions.
  auto read = db::query_rows_checked(
      "SELECT s.kind, s.start, COALESCE(s.end, ?3) end, s.note, COALESCE(p.name, '') project, "
      "COALESCE(p.client, '') client,\n" +
          std::string(db::kRateColumn) +
          " rate, COALESCE(tk.name, '') task, s.project_id\n"
          "FROM sessions s LEFT JOIN projects p ON p.id = s.project_id\n"
          "LEFT JOIN tasks tk ON tk.id = s.task_id\n"
          "WHERE s.start >= ?1 AND s.start < ?2 AND (?4 IS NULL OR s.project_id = ?4)\n"
          "ORDER BY s.start",
      {r0, r1, util::now_secs(), project_id}, [](const db::Row& r) {
        ExportRow row;
        row.kind = r.text(0);
        row.note = r.text(3);
        row.project = r.text(4);
        row.client = r.text(5);
        row.rate = r.number(6);
        row.task = r.text(7);
        row.project_id = r.opt_i64(8);
        return Session{std::move(row), r.i64(1), r.i64(2)};
      });
  if (!read) return util::Error{read.error()};
  std::vector<Session>& sessions = *read;
  std::vector<ExportRow> out;
  out.reserve(sessions.size());
  for (Session& s : sessions) {
    ExportRow& row = s.row;
    row.date = util::date_text(s.start);
    row.start_text = clock_text(s.start);
    row.end_text = clock_text(s.end);
    // An end before the start counts as zero seconds, so a row never shows negative time.
    row.secs = std::max<int64_t>(s.end - s.start, 0);
    // Breaks keep the default 0 cents. cents_for may leave work without a figure, which
    // unbillable_refusal then finds.
    if (row.kind == "work") {
      row.earned_cents = util::cents_for(row.secs, row.rate);
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::string unbillable_error(const std::string& project) {
  return "rate.unbillable\n" + project;
}

// Rows are in start order, so the project named is that of the earliest unbillable session. Breaks
// hold 0 and never match.
std::optional<std::string> unbillable_refusal(const std::vector<ExportRow>& rows) {
  for (const ExportRow& row : rows) {
    if (!row.earned_cents) return unbillable_error(row.project);
  }
  return std::nullopt;
}

const std::vector<std::string>& export_headers() {
  static const std::vector<std::string> headers = {"Date",     "Type",  "Start",   "End",
                                                   "Duration", "Hours", "Project", "Client",
                                                   "Task",     "Note",  "Earned"};
  return headers;
}

std::vector<std::string> export_cells(const ExportRow& row) {
  // Seconds are truncated: 5430 s gives "1:30", while the Hours cell rounds 5430/3600 = 1.508 to
  // "1.51". 48 bytes fit any int64 hour count.
  char duration[48];
  std::snprintf(duration, sizeof duration, "%lld:%02lld", static_cast<long long>(row.secs / 3600),
                static_cast<long long>((row.secs % 3600) / 60));
  // A row whose earnings are zero, negative or missing gets an empty Earned cell, because nullopt
  // never compares greater than 0.
  return {row.date,
          row.kind == "work" ? "Work" : "Break",
          row.start_text,
          row.end_text,
          duration,
          fixed2(static_cast<double>(row.secs) / 3600.0),
          row.project,
          row.client,
          row.task,
          row.note,
          row.earned_cents > 0 ? util::cents_text(*row.earned_cents) : std::string()};
}

void xml_escape_into(std::string& out, std::string_view input) {
  // XML holds only well-formed UTF-8.
  std::string repaired;
  // Repairing first means the byte checks below see only valid sequences. repaired must outlive
  // the loop, since input then views it.
  if (!util::utf8_valid(input)) {
    repaired = util::utf8_lossy(input);
    input = repaired;
  }
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    const auto b = static_cast<uint8_t>(c);
    // Every byte below 0x20 is a single UTF-8 character, so dropping it by byte never splits a
    // sequence. Carriage return is dropped as well.
    if (b < 0x20 && c != '\t' && c != '\n') continue;
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML characters.
    if (b == 0xEF && i + 2 < input.size() && static_cast<uint8_t>(input[i + 1]) == 0xBF &&
        (static_cast<uint8_t>(input[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

std::string xml_escape(std::string_view input) {
  std::string out;
  // The 16 spare bytes leave room for a few entities before the string must grow.
  out.reserve(input.size() + 16);
  xml_escape_into(out, input);
  return out;
}

util::Result<void> file_replace(const std::string& path, std::string_view bytes) {
  // Reports are documents the user shares: readable as their umask allows.
  return util::replace_file(path, bytes, {.mode = 0644, .sync_dir = true, .chosen = true});
}

}  // namespace report
