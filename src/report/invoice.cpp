// The PDF invoice: one line per day, project and description with hours, the
// project's rate and the amount, a totals box and notes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

#include "report/page_style.h"
#include "report/report.h"
#include "util/clock.h"
#include "util/money.h"

namespace report {
namespace {

using pdf::PdfColumn;
using namespace style;

// The Rate column holds the largest rate (1000000000.00) and the Amount
// column a line of two days' hours at it (a day's line holds the sessions
// that start that day) at the rows' 9 pt; larger figures are set smaller.
const std::vector<PdfColumn> kColumns = {{"Date", 75, false},
                                         {"Description", 205, false},
                                         {"Hours", 60, true},
                                         {"Rate", 80, true},
                                         {"Amount", 95, true}};

constexpr float kNotesSize = 9.5f;
constexpr size_t kNotesLines = 6;
constexpr size_t kBillLines = 4;

struct Line {
  std::string date;
  std::string description;
  std::string project;  // named when its rate cannot be billed
  int64_t secs = 0;
  double rate = 0;
};

// One line per day, project and description, each at its own project's rate:
// two projects of the same name bill apart.
util::Result<std::vector<Line>> invoice_lines(const InvoiceRequest& request) {
  const DayRange range = day_range(request.from, request.to);
  const auto rows = export_rows(range.from, range.to, request.project_id);
  if (!rows) return util::Error{rows.error()};
  std::vector<Line> lines;
  std::map<std::tuple<std::string, std::optional<int64_t>, std::string>, size_t> index;
  for (const ExportRow& row : *rows) {
    if (row.kind != "work") continue;
    std::string description = !row.project.empty() && !row.task.empty()
                                  ? row.project + " - " + row.task
                              : !row.project.empty() ? row.project
                                                     : row.task;
    if (description.empty()) description = "Work";
    const auto key = std::make_tuple(row.date, row.project_id, description);
    const auto [it, added] = index.try_emplace(key, lines.size());
    if (added)
      lines.push_back({row.date, description, row.project, 0, row.project_id ? row.rate : 0.0});
    lines[it->second].secs += row.secs;
  }
  return lines;
}

// The first `most` lines, split at line feeds, a carriage return before one removed.
std::vector<std::string> split_lines(const std::string& text, size_t most) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < most) {
    const size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

// The baseline for a line of text of the size: where asked, or at the top of
// a new page when the line would reach the footer.
float line_room(pdf::PdfDocument& doc, float baseline, float size, int& page) {
  return page_room(doc, baseline - size, size + 4, page, nullptr) + size;
}

// Lays the lines out; each must have a figure (invoice_pdf refuses the rest).
std::string invoice_layout(const InvoiceRequest& request, const std::vector<Line>& lines) {
  const DayRange range = day_range(request.from, request.to);
  const std::string& number = request.number;
  const std::string& sender = request.sender;
  const std::string& currency = request.currency;

  pdf::PdfDocument doc(W, H);
  pdf::page_break(doc);
  int page = 1;
  pdf::header_band(doc, W, 8);
  // One-line fields are cut to their room, ending in "..."; bill-to wraps
  // inside the margins. Nothing runs off the page or over another text.
  pdf::text(doc, 40, 64, 30, true, kAccent, "INVOICE");
  const float invoice_end = 40 + pdf::text_width("INVOICE", 30, true);
  const std::string dated = "   \u00B7   Date " + short_date(util::today_text());
  const float number_room = W - 80 - pdf::text_width("No. " + dated, 10, false);
  pdf::text(doc, 40, 84, 10, false, kMuted,
            "No. " + pdf::fit_text(number, number_room, false, 10) + dated);
  pdf::text(doc, 40, 98, 10, false, kMuted, "Period " + range.from + " to " + range.to);
  pdf::text(doc, W - 40 - pdf::text_width("FROM", 9, true), 56, 9, true, kMuted, "FROM");
  // The sender's line reaches up beside "INVOICE": it ends before it.
  const std::string shown_sender =
      pdf::fit_text(sender.empty() ? "-" : sender, W - 40 - invoice_end - kGap, true, 12);
  pdf::text(doc, W - 40 - pdf::text_width(shown_sender, 12, true), 72, 12, true, kInk,
            shown_sender);

  pdf::text(doc, 40, 130, 9, true, kMuted, "BILL TO");
  // Each typed line prints whole: a line wider than the margins wraps and the
  // block grows, the table moving down under it (and on to the next page when
  // the block reaches the foot). The first line (the name) is bold and larger,
  // also where it wraps.
  float table_top = 220;
  const std::string& bill_to = request.bill_to;
  if (!bill_to.empty()) {
    float baseline = 146;
    bool first = true;
    const std::vector<std::string> bill = split_lines(bill_to, kBillLines);
    for (size_t i = 0; i < bill.size(); ++i) {
      const bool name = i == 0;
      const float size = name ? 12 : 10;
      for (const std::string& piece : pdf::wrap_line(bill[i], W - 80, size, name, SIZE_MAX).lines) {
        if (!first) baseline = line_room(doc, baseline + 14, size, page);
        first = false;
        pdf::text(doc, 40, baseline, size, name, kInk, piece);
      }
    }
    // The table keeps its place below four short lines and the same distance
    // below a longer block.
    table_top = std::max(page == 1 ? 220.0f : 0.0f, baseline + 32);
  }

  float y = pdf::table_header(doc, kColumns, page_room(doc, table_top, 40, page, nullptr));
  // Each line is billed in whole cents from its seconds at its rate as
  // stored, rounded once; the total adds the billed lines.
  int64_t total = 0;
  int64_t total_secs = 0;
  for (const Line& l : lines) {
    const int64_t amount = util::cents_for(l.secs, l.rate).value_or(0);
    total += amount;
    total_secs += l.secs;
    y = page_room(doc, y, 20, page, &kColumns);
    y = pdf::table_row(doc, kColumns, y,
                       {l.date, l.description, fixed2(static_cast<double>(l.secs) / 3600.0),
                        util::rate_text(l.rate).value_or("-"), util::cents_text(amount)},
                       false);
  }
  const double total_hours = static_cast<double>(total_secs) / 3600.0;

  const float T = page_room(doc, y + 10, 80, page, nullptr);
  pdf::rect(doc, W - 240, T, 200, 52, kCard);
  pdf::text(doc, W - 228, T + 20, 9, false, kMuted, "Total hours  " + fixed2(total_hours));
  pdf::text(doc, W - 228, T + 41, 9, true, kMuted, "TOTAL");
  // The total stays whole between "TOTAL" and the box's edge: the line is
  // set smaller first, then the currency gives way.
  const float sum_room = (W - 52) - (W - 228 + pdf::text_width("TOTAL", 9, true) + kGap);
  const FittedText sum = money_fit(currency, util::cents_text(total), 16, 11, true, sum_room);
  pdf::text(doc, W - 52 - pdf::text_width(sum.text, sum.size, true), T + 42, sum.size, true,
            kAccent, sum.text);

  const std::string& notes = request.notes;
  if (!notes.empty()) {
    // Each typed line prints whole, wrapped inside the margins. The notes move
    // to a new page when they would run into the footer; notes longer than a
    // page go on over the next.
    std::vector<std::string> wrapped;
    for (const std::string& l : split_lines(notes, kNotesLines)) {
      for (std::string& piece : pdf::wrap_line(l, W - 80, kNotesSize, false, SIZE_MAX).lines) {
        wrapped.push_back(std::move(piece));
      }
    }
    const float needed = 15 + 13 * static_cast<float>(wrapped.empty() ? 0 : wrapped.size() - 1);
    const float label = page_room(doc, T + 80, needed, page, nullptr);
    pdf::text(doc, 40, label, 9, true, kMuted, "NOTES");
    float baseline = label + 2;
    for (const std::string& l : wrapped) {
      baseline = line_room(doc, baseline + 13, kNotesSize, page);
      pdf::text(doc, 40, baseline, kNotesSize, false, kInk, l);
    }
  }

  page_footer(doc, page);
  return pdf::document_write(std::move(doc));
}

}  // namespace

std::string invoice_pdf_bytes(const InvoiceRequest& request) {
  const auto lines = invoice_lines(request);
  return invoice_layout(request, lines ? *lines : std::vector<Line>());
}

namespace {

// Time at a rate that cannot be billed is no line at 0.00 and no total
// without it: the invoice is refused until the project's rate is set again.
std::optional<std::string> unbillable_line(const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    if (!util::cents_for(l.secs, l.rate)) return unbillable_error(l.project);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> invoice_refusal(const InvoiceRequest& request) {
  // A reversed period would bill nothing under a period that reads as one.
  if (auto refusal = period_refusal(day_range(request.from, request.to), false)) return refusal;
  const auto lines = invoice_lines(request);
  if (!lines) return lines.error();
  return unbillable_line(*lines);
}

util::Result<void> invoice_pdf(const InvoiceRequest& request, const std::string& path) {
  if (const auto refusal = period_refusal(day_range(request.from, request.to), false))
    return util::Error{*refusal};
  const auto lines = invoice_lines(request);
  if (!lines) return util::Error{lines.error()};
  if (const auto refusal = unbillable_line(*lines)) return util::Error{*refusal};
  return file_replace(path, invoice_layout(request, *lines));
}

}  // namespace report
