// Updates and the folder picker: the manual update check, installing the
// downloaded update, and choosing a folder for the screenshots or reports.
#include "app/commands.h"
#include "app/identity.h"
#include "app/runtime.h"
#include "platform/shell.h"
#include "tracker/state.h"
#include "updater/updater.h"
#include "util/paths.h"
#include "util/text.h"

namespace app {

using nlohmann::json;

constexpr const char* kFolderNotUtf8 =
    "the folder's name is not UTF-8 text, which the settings cannot keep; rename the folder or choose another";

void task_check_update(Call& call) {
  // The network waits run on this task's own thread, not on the blocking pool.
  const std::string state = updater::update_check(updater::client());
  const auto ready = updater::update_ready();
  call.responder.resolve({{"state", state}, {"current", kVersion}, {"ready", ready ? json(*ready) : json(nullptr)}});
}

void task_choose_folder(Call& call) {
  Args a(call.name, call.args);
  // Empty: the system chooses where the dialog opens.
  const std::filesystem::path start = a.path("start", true);
  if (!a.ok()) return call.responder.reject(a.error());
  const auto folder = runtime().blocking([start] {
    std::error_code ec;
    // A folder that no longer exists is no place to start; the system chooses then.
    const bool usable = !start.empty() && std::filesystem::is_directory(start, ec);
    return dialog_answer(platform::shell().folder_dialog("", usable ? start : std::filesystem::path()));
  });
  if (!folder) return call.responder.resolve(nullptr);
  // The settings keep a folder as JSON text, which holds UTF-8 only: a name in
  // another encoding would be stored as another folder's name, so it is refused.
  if (!util::utf8_valid(folder->native())) {
    return call.responder.reject(util::path_text(*folder) + ": " + kFolderNotUtf8);
  }
  call.responder.resolve(json(folder->native()));
}

void task_install_update(Call& call) {
  Args a(call.name, call.args);
  if (!a.ok()) return call.responder.reject(a.error());
  // The installer is read whole and hashed again before it starts: never on the window's thread.
  auto started = runtime().blocking([] { return updater::update_install(); });
  if (!started.ok()) return call.responder.reject(started.error());
  tracker::work_end_for_exit();
  platform::shell().exit(0);
  call.responder.resolve(nullptr);
}

}  // namespace app
