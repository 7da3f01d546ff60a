// The file commands that run as tasks: the exports and the invoice. Each asks
// for the target in a save dialog (unless the call names a path) and writes
// the file on the blocking pool.
#pragma once

#include <string>

#include "app/dispatcher.h"
#include "platform/shell.h"
#include "report/report.h"
#include "util/settings/settings.h"

namespace app {

// The save dialog's filter of an export kind: xlsx, docx, csv, else PDF.
platform::FileFilter export_filter(const std::string& kind);

// The proposed file names.
std::string export_file_name(const std::string& from, const std::string& to,
                             const std::string& extension);
std::string invoice_file_name(const report::InvoiceRequest& request);

// The invoice dialog's arguments read leniently (a member of the wrong type
// is absent; anything but an object is empty), the sender's name and the
// currency falling back to the settings.
report::InvoiceRequest invoice_request(const nlohmann::json& args, const util::Settings& settings);

void task_export_data(Call& call);
void task_make_invoice(Call& call);

}  // namespace app
