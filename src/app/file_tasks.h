// The file commands that run as tasks: the exports and the invoice. Each asks
// for the target in a save dialog (unless the call names a path) and writes
// the file on the blocking pool.
#pragma once

#include <string>

#include "app/dispatcher.h"
#include "platform/shell.h"

namespace app {

// The save dialog's filter of an export kind: xlsx, docx, csv, else PDF.
platform::FileFilter export_filter(const std::string& kind);

// The proposed file names.
std::string export_file_name(const std::string& from, const std::string& to, const std::string& extension);
std::string invoice_file_name(const nlohmann::json& args);

void task_export_data(Call& call);
void task_make_invoice(Call& call);

}  // namespace app
