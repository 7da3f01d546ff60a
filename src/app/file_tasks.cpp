#include "app/file_tasks.h"

#include <optional>

#include "app/args.h"
#include "app/runtime.h"
#include "report/report.h"
#include "util/paths.h"
#include "util/text.h"

namespace app {
namespace {

using nlohmann::json;

// The chosen target: the call's own path, else the user's answer in the save
// dialog (nothing when dismissed).
std::optional<std::string> target(const std::optional<std::string>& path, const std::string& title,
                                  const std::string& name, const platform::FileFilter& filter) {
  if (path) return path;
  const auto chosen =
      runtime().blocking([&] { return platform::shell().save_dialog(title, name, filter, util::dialog_dir()); });
  if (!chosen) return std::nullopt;
  return util::path_text(*chosen);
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

std::string invoice_file_name(const json& args) {
  std::string number = "1";
  if (args.is_object()) {
    const auto it = args.find("number");
    if (it != args.end() && it->is_string()) number = it->get<std::string>();
  }
  return "Invoice " + util::filename_safe(number) + ".pdf";
}

void task_export_data(Call& call) {
  Args a(call.name, call.args);
  const std::string kind = a.text("kind");
  const std::string from = a.text("from");
  const std::string to = a.text("to");
  const std::optional<int64_t> project_id = a.opt_i64("projectId");
  const std::optional<std::string> path = a.opt_text("path");
  if (!a.ok()) return call.responder.reject(a.error());

  // A period that cannot be reported is refused before the user is asked
  // for a file; export_write refuses it too, for other callers.
  if (kind == "xlsx" || kind == "docx" || kind == "csv" || kind == "pdf") {
    if (const auto refusal = report::period_refusal(report::day_range(from, to), kind == "pdf"))
      return call.responder.reject(*refusal);
  }
  const platform::FileFilter filter = export_filter(kind);
  const auto chosen = target(path, "Export", export_file_name(from, to, filter.extension), filter);
  if (!chosen) return call.responder.resolve(kCancelled);
  const auto written = runtime().blocking([&] { return report::export_write(kind, from, to, project_id, *chosen); });
  if (written) call.responder.resolve(written.value());
  else call.responder.reject(written.error());
}

void task_make_invoice(Call& call) {
  Args a(call.name, call.args);
  const json args = a.value_or_null("args");
  const std::optional<std::string> path = a.opt_text("path");
  if (!a.ok()) return call.responder.reject(a.error());

  if (args.is_object()) {
    const auto text = [&](const char* key) {
      const auto it = args.find(key);
      return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (const auto refusal = report::period_refusal(report::day_range(text("from"), text("to")), false))
      return call.responder.reject(*refusal);
  }
  const auto chosen = target(path, "Save invoice", invoice_file_name(args), {"PDF", "pdf"});
  if (!chosen) return call.responder.resolve(kCancelled);
  const auto written = runtime().blocking([&] { return report::invoice_pdf(args, *chosen); });
  if (written) call.responder.resolve(json{{"path", *chosen}});
  else call.responder.reject(written.error());
}

}  // namespace app
