// The PDF summary of a range: title band, figure cards, the daily table with
// its total, the projects and the most used applications, a footer per page.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "db/query.h"
#include "report/page_style.h"
#include "report/report.h"
#include "stats/stats.h"
#include "util/clock.h"
#include "util/identity.h"
#include "util/money.h"
#include "util/settings/settings.h"

namespace report {
namespace {

using pdf::PdfColumn;
using pdf::Rgb;
using namespace style;

// The Earned columns hold the money of the longest range a summary covers at
// the largest rate (9600000000000.00) at the rows' 9 pt; larger figures (from
// sessions that overlap) are set smaller.
const std::vector<PdfColumn> kDaily = {
    {"Date", 95, false},    {"Work", 80, true},  {"Break", 75, true}, {"Breaks", 55, true},
    {"Activity", 70, true}, {"Score", 50, true}, {"Earned", 90, true}};
const std::vector<PdfColumn> kProjects = {
    {"Project", 200, false}, {"Client", 140, false}, {"Time", 85, true}, {"Earned", 90, true}};
const std::vector<PdfColumn> kApps = {
    {"App", 260, false}, {"Category", 140, false}, {"Time", 115, true}};

// Negative counts are shown as 0.
int64_t count_of(int64_t n) {
  return std::max<int64_t>(n, 0);
}

// Money without a figure (time at a rate that cannot be billed) is shown as
// unknown, as activity without samples is: never as 0.00.
std::string money_text(std::optional<int64_t> cents) {
  return cents ? util::cents_text(*cents) : "-";
}

// Why money shows as "-": each project whose time in the range is at a rate
// that cannot be billed, in the words the pages use when the other documents
// refuse it, so that the reader knows which rate to set again.
std::vector<std::string> unbillable_notes(const std::vector<stats::ProjectTime>& projects) {
  std::vector<std::string> notes;
  for (const stats::ProjectTime& p : projects) {
    if (p.secs == 0 || util::rate_in_bounds(p.rate)) continue;
    notes.push_back("Earned \"-\": the hourly rate of the project \"" + p.name +
                    "\" can't be billed. Set the rate again on the Projects page.");
  }
  return notes;
}

constexpr float kNoteSize = 9;
constexpr float kNoteLine = 13;

std::string activity_text(std::optional<int64_t> activity) {
  return activity ? std::to_string(*activity) + "%" : "-";
}

// A card's value is set smaller down to this size before it is cut.
constexpr float kCardMinSize = 10;
float card_room(float width) {
  return width - 12 - 6;
}

std::string now_text() {
  const time_t t = static_cast<time_t>(util::now_secs());
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return buf;
}

void right_text(pdf::PdfDocument& doc, float x_end, float y, float size, bool bold, Rgb colour,
                const std::string& text) {
  pdf::text(doc, x_end - pdf::text_width(text, size, bold), y, size, bold, colour, text);
}

}  // namespace

float size_to_fit(const std::string& text, float size, float min_size, bool bold, float room) {
  while (size > min_size && pdf::text_width(text, size, bold) > room)
    size = std::max(min_size, size - 0.5f);
  return size;
}

FittedText money_fit(const std::string& currency, const std::string& amount, float size,
                     float min_size, bool bold, float room) {
  const std::string whole = currency + " " + amount;
  size = size_to_fit(whole, size, min_size, bold, room);
  if (pdf::text_width(whole, size, bold) <= room) return {whole, size};
  const float left = room - pdf::text_width(" " + amount, size, bold);
  if (left >= pdf::text_width("...", size, bold))
    return {pdf::fit_text(currency, left, bold, size) + " " + amount, size};
  // Not even "..." beside the amount: the amount alone, as small as it must be.
  return {amount, size_to_fit(amount, size, 4, bold, room)};
}

void summary_card(pdf::PdfDocument& doc, float x, float width, const std::string& label,
                  const std::string& value) {
  pdf::rect(doc, x, 120, width, 54, kCard);
  pdf::rect(doc, x, 120, 3, 54, kAccent);
  // Label and value stay inside the card: a wide value is set smaller, and
  // cut only when even that is too wide.
  const float room = card_room(width);
  pdf::text(doc, x + 12, 139, 8, false, kMuted, pdf::fit_text(label, room, false, 8));
  const float size = size_to_fit(value, 15, kCardMinSize, true, room);
  pdf::text(doc, x + 12, 160, size, true, kInk, pdf::fit_text(value, room, true, size));
}

void page_footer(pdf::PdfDocument& doc, int page) {
  pdf::line(doc, 40, doc.height - 36, doc.width - 40, doc.height - 36, 0.5f, kRule);
  pdf::text(doc, 40, doc.height - 22, 8, false, kMuted,
            std::string(util::kAppName) + " \u00B7 " + now_text());
  right_text(doc, doc.width - 40, doc.height - 22, 8, false, kMuted,
             "Page " + std::to_string(page));
}

float page_room(pdf::PdfDocument& doc, float y, float needed, int& page,
                const std::vector<PdfColumn>* columns) {
  if (y + needed < doc.height - 50) return y;
  page_footer(doc, page);
  pdf::page_break(doc);
  ++page;
  if (columns != nullptr) return pdf::table_header(doc, *columns, 40);
  return 40;
}

std::string summary_pdf_bytes(const std::string& from_text, const std::string& to_text,
                              const std::string& title) {
  const DayRange range = day_range(from_text, to_text);
  const util::Settings settings = util::settings_get();
  // A range whose first day is after its last holds nothing; the statistics
  // would list the days between the two the other way round.
  stats::RangeStats st;
  st.total.earned_cents = 0;
  stats::Usage usage;
  if (!range.empty()) {
    st = stats::range_stats(range.from, range.to);
    usage = stats::usage_range(range.from, range.to);
  }
  const stats::RangeTotal& total = st.total;

  pdf::PdfDocument doc(W, H);
  pdf::page_break(doc);
  int page = 1;
  pdf::header_band(doc, W, 92);
  // The title and the subtitle end before the name and credit at the right.
  const std::string credit = std::string("by ") + util::kDeveloper;
  const float title_room = W - 40 - pdf::text_width(util::kAppName, 11, true) - kGap - 40;
  pdf::text(doc, 40, 44, 22, true, kWhite, pdf::fit_text(title, title_room, true, 22));
  std::string subtitle = range.from + "  to  " + range.to;
  if (!settings.your_name.empty()) {
    // The dates stay whole; the name gives way.
    subtitle += "   \u00B7   ";
    const float name_room = W - 40 - pdf::text_width(credit, 8.5f, false) - kGap - 40 -
                            pdf::text_width(subtitle, 10.5f, false);
    subtitle += pdf::fit_text(settings.your_name, name_room, false, 10.5f);
  }
  pdf::text(doc, 40, 66, 10.5f, false, kPale, subtitle);
  right_text(doc, W - 40, 44, 11, true, kWhite, util::kAppName);
  right_text(doc, W - 40, 62, 8.5f, false, kPale, credit);

  const std::string activity = activity_text(total.activity);
  const std::string earned = money_text(total.earned_cents);
  const float cw = (W - 80 - 30) / 4;
  // Money without a figure shows as "-" alone: a currency beside it would
  // read as an amount.
  const std::string earned_card =
      total.earned_cents
          ? money_fit(settings.currency, earned, 15, kCardMinSize, true, card_room(cw)).text
          : earned;
  const std::string labels[4] = {"TOTAL WORK", "AVERAGE / DAY", "ACTIVITY", "EARNED"};
  const std::string values[4] = {util::duration_text(count_of(total.work)),
                                 util::duration_text(count_of(total.avg)), activity, earned_card};
  for (int k = 0; k < 4; ++k)
    summary_card(doc, 40 + static_cast<float>(k) * (cw + 10), cw, labels[k], values[k]);

  pdf::text(doc, 40, 196, 12, true, kInk, "Daily summary");
  float y = pdf::table_header(doc, kDaily, 206);
  for (const stats::DayStats& d : st.days) {
    if (d.work == 0 && d.brk == 0) continue;
    y = page_room(doc, y, 20, page, &kDaily);
    y = pdf::table_row(
        doc, kDaily, y,
        {long_date(d.day), util::duration_text(count_of(d.work)),
         util::duration_text(count_of(d.brk)), std::to_string(count_of(d.breaks)),
         activity_text(d.activity), std::to_string(count_of(d.score)), money_text(d.earned_cents)},
        false);
  }
  y = page_room(doc, y, 20, page, nullptr);
  y = pdf::table_row(
      doc, kDaily, y,
      {"Total", util::duration_text(count_of(total.work)), util::duration_text(count_of(total.brk)),
       std::to_string(count_of(total.breaks)), activity, "", earned},
      true);
  // The reasons stand under the figures they explain; a long name wraps
  // inside the margins rather than running off the page.
  const std::vector<std::string> notes = unbillable_notes(st.projects);
  if (!notes.empty()) y += 4;
  for (const std::string& note : notes) {
    for (const std::string& piece :
         pdf::wrap_line(note, W - 80, kNoteSize, false, SIZE_MAX).lines) {
      y = page_room(doc, y, kNoteLine, page, nullptr);
      pdf::text(doc, 40, y + 10, kNoteSize, false, kInk, piece);
      y += kNoteLine;
    }
  }

  if (!st.projects.empty()) {
    y = page_room(doc, y + 26, 60, page, nullptr);
    pdf::text(doc, 40, y, 12, true, kInk, "Projects");
    y = pdf::table_header(doc, kProjects, y + 10);
    for (const stats::ProjectTime& p : st.projects) {
      y = page_room(doc, y, 20, page, &kProjects);
      y = pdf::table_row(doc, kProjects, y,
                         {p.name.empty() ? "(no project)" : p.name, p.client,
                          util::duration_text(count_of(p.secs)), money_text(p.earned_cents)},
                         false);
    }
  }

  if (!usage.apps.empty()) {
    y = page_room(doc, y + 26, 60, page, nullptr);
    pdf::text(doc, 40, y, 12, true, kInk, "Top apps");
    y = pdf::table_header(doc, kApps, y + 10);
    size_t shown = 0;
    for (const stats::AppTime& a : usage.apps) {
      if (shown++ == 15) break;
      y = page_room(doc, y, 20, page, &kApps);
      std::string category = a.category;
      if (!category.empty() && category[0] >= 'a' && category[0] <= 'z')
        category[0] = static_cast<char>(category[0] - 32);
      y = pdf::table_row(doc, kApps, y,
                         {a.name.value_or(""), category, util::duration_text(count_of(a.secs))},
                         false);
    }
  }

  page_footer(doc, page);
  return pdf::document_write(std::move(doc));
}

util::Result<void> summary_pdf(const std::string& path, const std::string& from,
                               const std::string& to, const std::string& title) {
  // The statistics answer a read that failed as no rows, as the pages show
  // them; a document made from them is refused instead.
  const db::ReadCheck reads;
  const std::string bytes = summary_pdf_bytes(from, to, title);
  if (auto read = reads.result(); !read) return read;
  return file_replace(path, bytes);
}

}  // namespace report
