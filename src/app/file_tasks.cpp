#include "app/file_tasks.h"

#include <optional>

#include "app/args.h"
#include "app/members.h"
#include "app/runtime.h"
#include "util/limits.h"
#include "util/paths.h"
#include "util/text.h"

namespace app {
namespace {

using nlohmann::json;

// The chosen target: the call's own path, else the user's answer in the save
// dialog (nothing when dismissed), as the bytes the system named it with: a
// folder whose name is not UTF-8 is written to as it is.
std::optional<std::filesystem::path> target(const std::optional<std::filesystem::path>& path,
                                            const std::string& title, const std::string& name,
                                            const platform::FileFilter& filter) {
  if (path) return path;
  return dialog_answer(
      runtime().blocking([&] { return platform::shell().save_dialog(title, name, filter, util::dialog_dir()); }));
}

const json kCancelled = {{"cancelled", true}};

}  // namespace

platform::FileFilter export_filter(const std::string& kind) {
  if (kind == "xlsx") return {"Excel workbook", "xlsx"};
  if (kind == "docx") return {"Word document", "docx"};
  if (kind == "csv") return {"CSV", "csv"};
  return {"PDF", "pdf"};
}

std::string export_file_name(const std::string& from, const std::string& to, const std::string& extension) {
  return from != to ? "Hourloom " + from + " to " + to + "." + extension : "Hourloom " + from + "." + extension;
}

std::string invoice_file_name(const report::InvoiceRequest& request) {
  return "Invoice " + util::filename_safe(request.number) + ".pdf";
}

report::InvoiceRequest invoice_request(const json& args, const util::Settings& settings) {
  const Members m(args);
  report::InvoiceRequest out;
  out.from = m.text("from");
  out.to = m.text("to");
  // Any JSON integer, as the id is bound: one beyond the signed range bills
  // nothing rather than every project.
  if (const json* id = m.raw("project_id"); id != nullptr && id->is_number_integer()) {
    out.project_id = id->get<int64_t>();
  }
  if (const json* number = m.raw("number"); number != nullptr && number->is_string()) {
    out.number = number->get<std::string>();
  }
  out.sender = m.text("from_name");
  if (out.sender.empty()) out.sender = settings.your_name;
  out.currency = m.text("currency");
  if (out.currency.empty()) out.currency = settings.currency;
  out.bill_to = m.text("bill_to");
  out.notes = m.text("notes");
  return out;
}

void task_export_data(Call& call) {
  Args a(call.name, call.args);
  const std::string kind = a.text("kind");
  const std::string from = a.text("from");
  const std::string to = a.text("to");
  const std::optional<int64_t> project_id = a.opt_i64("projectId");
  const std::optional<std::filesystem::path> path = a.opt_path("path");
  if (!a.ok()) return call.responder.reject(a.error());

  // A report that cannot be written (its period, or work at a rate that
  // cannot be billed) is refused before the user is asked for a file;
  // export_write refuses it too, for other callers.
  if (kind == "xlsx" || kind == "docx" || kind == "csv" || kind == "pdf") {
    if (const auto refusal =
            runtime().blocking([&] { return report::export_refusal(kind, from, to, project_id); }))
      return call.responder.reject(*refusal);
  }
  const platform::FileFilter filter = export_filter(kind);
  const auto chosen = target(path, "Export", export_file_name(from, to, filter.extension), filter);
  if (!chosen) return call.responder.resolve(kCancelled);
  const auto written =
      runtime().blocking([&] { return report::export_write(kind, from, to, project_id, chosen->native()); });
  // The page shows the path as text.
  if (written) call.responder.resolve(json{{"path", util::path_text(*chosen)}});
  else call.responder.reject(written.error());
}

void task_make_invoice(Call& call) {
  Args a(call.name, call.args);
  const json args = a.value_or_null("args");
  const std::optional<std::filesystem::path> path = a.opt_path("path");
  if (!a.ok()) return call.responder.reject(a.error());

  // The texts as the page sent them; a name or currency taken from the
  // settings was held to its limit when it was saved.
  const Members m(args);
  if (auto refusal = util::texts_refusal({{m.text("number"), util::kNameLimit},
                                          {m.text("from_name"), util::kNameLimit},
                                          {m.text("currency"), util::kCurrencyLimit},
                                          {m.text("bill_to"), util::kTextLimit},
                                          {m.text("notes"), util::kTextLimit}})) {
    return call.responder.reject(refusal->text);
  }
  const report::InvoiceRequest request = invoice_request(args, util::settings_get());
  if (const auto refusal = runtime().blocking([&] { return report::invoice_refusal(request); }))
    return call.responder.reject(*refusal);
  const auto chosen = target(path, "Save invoice", invoice_file_name(request), {"PDF", "pdf"});
  if (!chosen) return call.responder.resolve(kCancelled);
  const auto written = runtime().blocking([&] { return report::invoice_pdf(request, chosen->native()); });
  if (written) call.responder.resolve(json{{"path", util::path_text(*chosen)}});
  else call.responder.reject(written.error());
}

}  // namespace app
