// Reports of tracked time: the sessions of a date range as CSV, Excel and Word
// files, the PDF summary, the PDF invoice, and the weekly or monthly summary
// written by itself. Every writer builds its file in memory and puts it in
// place in one step, so a failed write never destroys an older file. A read
// of the database that fails refuses the document (db::read_refusal's words)
// and writes nothing: a report never shows rows it could not read as none.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdf.h"
#include "util/result.h"

namespace report {

// One session of a range, in the order of its start.
struct ExportRow {
  std::string date;  // local "%Y-%m-%d" of the start
  std::string kind;  // "work" or "break"
  std::string start_text;
  std::string end_text;
  std::string project;
  std::string client;
  std::string task;
  std::string note;
  int64_t secs = 0;
  // Whole cents, halves away from zero; 0 for breaks; nothing for work at a
  // rate that cannot be billed (a document refuses it: see unbillable_refusal).
  std::optional<int64_t> earned_cents = 0;
  std::optional<int64_t> project_id;  // the invoice bills each project at its own rate
  double rate = 0;
};

// The days a range covers, as the rows are selected: a text that is no date
// stands for today. `from` after `to` is an empty range.
struct DayRange {
  std::string from;
  std::string to;
  bool empty() const { return from > to; }
};
DayRange day_range(const std::string& from, const std::string& to);

// The most days a summary covers: the statistics list no more, and a summary
// must not show the figures of part of a range as the whole.
constexpr int64_t kMaxSummaryDays = 400;

// Why a period cannot be reported, as an error key the pages translate:
// "period.reversed" when its first day is after its last, and for a summary
// "period.long" beyond kMaxSummaryDays. Nothing when it can be.
std::optional<std::string> period_refusal(const DayRange& range, bool summary);

// Local "%H:%M" of a moment; empty when it cannot be represented.
std::string clock_text(int64_t t);

// English date texts, whatever the user's locale: "%a %d %b %Y" and "%d %b %Y"
// of a "%Y-%m-%d" day; empty when the text is no date.
std::string long_date(const std::string& day);
std::string short_date(const std::string& day);

// A number with exactly two decimals, in the C locale.
std::string fixed2(double value);

// The sessions that start inside the range (whole, also when they end after
// it), optionally of one project; open sessions end now. db::read_refusal
// when they cannot be read.
util::Result<std::vector<ExportRow>> export_rows(const std::string& from, const std::string& to,
                                                 std::optional<int64_t> project_id);

// The refusal of work at a rate that cannot be billed: the key
// "rate.unbillable", a line feed and the project's name, so that the page
// names the project whose rate must be set again.
std::string unbillable_error(const std::string& project);

// unbillable_error of the first row whose work is at a rate that cannot be
// billed: a document would show it as earning nothing. Nothing when all can be.
std::optional<std::string> unbillable_refusal(const std::vector<ExportRow>& rows);

// The eleven cells: Date, Type, Start, End, Duration, Hours, Project, Client,
// Task, Note, Earned.
std::vector<std::string> export_cells(const ExportRow& row);
const std::vector<std::string>& export_headers();

// Text for XML character data and attributes: controls other than tab and
// line feed, and U+FFFE and U+FFFF, are dropped; & < > " become entities.
std::string xml_escape(std::string_view text);
void xml_escape_into(std::string& out, std::string_view text);

// Appends one worksheet row (index 0 is the header row).
void xlsx_row(std::string& sheet, size_t index, const std::vector<std::string>& cells, bool header);

// The whole files, in memory.
std::string csv_bytes(const std::vector<ExportRow>& rows);
util::Result<std::string> xlsx_bytes(const std::vector<ExportRow>& rows);
util::Result<std::string> docx_bytes(const std::vector<ExportRow>& rows, const std::string& title);

// Writes the report of a kind to path; an error text ("unknown format", a
// period_refusal key, or the file system's) when nothing was written.
util::Result<void> export_write(const std::string& kind, const std::string& from,
                                const std::string& to, std::optional<int64_t> project_id,
                                const std::string& path);

// Why export_write would refuse a report of the kind, found before the user
// is asked for a file: the period, or (for the session exports) work at a
// rate that cannot be billed or sessions that cannot be read. Nothing when it
// can be written.
std::optional<std::string> export_refusal(const std::string& kind, const std::string& from,
                                          const std::string& to, std::optional<int64_t> project_id);

// Summary PDF of a range. The bytes are laid out from whatever the
// statistics read; summary_pdf refuses when any of those reads failed.
std::string summary_pdf_bytes(const std::string& from, const std::string& to,
                              const std::string& title);
util::Result<void> summary_pdf(const std::string& path, const std::string& from,
                               const std::string& to, const std::string& title);

// What an invoice bills and shows, every field already settled by the caller
// (the sender and the currency fall back to the settings there).
struct InvoiceRequest {
  std::string from{};  // first and last day; a text that is no date stands for today
  std::string to{};
  std::optional<int64_t> project_id{};  // only this project's sessions; all when empty
  std::string number = "1";
  std::string sender{};  // shown as "-" when empty
  std::string currency{};
  std::string bill_to{};  // lines; the first is the name
  std::string notes{};
};

// Invoice PDF; invoice_pdf refuses a reversed period and sessions that cannot
// be read (invoice_pdf_bytes lays out whatever it is given, no lines then).
std::string invoice_pdf_bytes(const InvoiceRequest& request);
// Why invoice_pdf would refuse the request (a reversed period, sessions that
// cannot be read, or a line at a rate that cannot be billed, as
// unbillable_error), before a file is chosen.
std::optional<std::string> invoice_refusal(const InvoiceRequest& request);
util::Result<void> invoice_pdf(const InvoiceRequest& request, const std::string& path);

// Shared page parts of the two PDFs.
void summary_card(pdf::PdfDocument& doc, float x, float width, const std::string& label,
                  const std::string& value);
// The size, from the given one down to at least min_size, at which the text
// fits the room (min_size when even that is too wide).
float size_to_fit(const std::string& text, float size, float min_size, bool bold, float room);
// "{currency} {amount}" for a room: set smaller down to min_size first; then
// the currency is cut to what is left, or left out. The amount is never cut.
struct FittedText {
  std::string text;
  float size = 0;
};
FittedText money_fit(const std::string& currency, const std::string& amount, float size,
                     float min_size, bool bold, float room);
float page_room(pdf::PdfDocument& doc, float y, float needed, int& page,
                const std::vector<pdf::PdfColumn>* columns);
void page_footer(pdf::PdfDocument& doc, int page);

// The scheduled report's period for a day: first and last day, settings key, title.
struct AutoPeriod {
  std::string from;
  std::string to;
  std::string key;
  std::string title;
};
std::optional<AutoPeriod> auto_period(const std::string& mode, const std::string& today);

// The scheduled job: writes the previous week's or month's summary once per
// period; the path of the file written by this run, or nothing. A period
// whose sessions cannot be read is left for a later round, as a file that
// cannot be written is: only a written report, or a period read as empty,
// marks it handled.
std::optional<std::string> report_auto();

// Writes bytes to path through a temporary file in the same folder, never in
// place of one of the program's live files (util::kLiveFileError); an error
// reads "{path}: {reason}", naming the path given, never the temporary.
util::Result<void> file_replace(const std::string& path, std::string_view bytes);

}  // namespace report
