#include "support/process_state.h"

#include <stdlib.h>
#include <time.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "app/process.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "db/connection.h"
#include "db/heartbeat.h"
#include "events/events.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_system.h"
#include "shots/vault.h"
#include "support/fail_points.h"
#include "tracker/hooks.h"
#include "tracker/state.h"
#include "updater/updater.h"
#include "util/files/live_files.h"
#include "util/io.h"
#include "util/settings/settings.h"
#include "win/sample.h"

namespace testing_support {
namespace {

// The variables the program reads while it runs (and TMPDIR, for the
// installer folder and the tests' own folders). XDG_* are then unset, so no
// test reads or writes the real user's folders. ZQX_UPDATE_CA_FILE is not
// among them: the shared update client reads it once, when first used, and
// keeps it for the life of the process, as the program does.
constexpr std::array<const char*, 9> kVariables = {"TZ",
                                                   "HOME",
                                                   "ZQX_DATA",
                                                   "XDG_DATA_HOME",
                                                   "XDG_CONFIG_HOME",
                                                   "ZQX_UPDATE_URL",
                                                   "ZQX_AUTOUPDATE",
                                                   "ZQX_PAGE",
                                                   "TMPDIR"};

std::array<std::optional<std::string>, kVariables.size()>& remembered() {
  static std::array<std::optional<std::string>, kVariables.size()> values;
  return values;
}

}  // namespace

void restore_environment() {
  for (size_t i = 0; i < kVariables.size(); ++i) {
    const auto& value = remembered()[i];
    if (value)
      setenv(kVariables[i], value->c_str(), 1);
    else
      unsetenv(kVariables[i]);
  }
  tzset();
}

namespace {

// No task of the previous test may run while the state is replaced: a timer
// could start one after the wait, so the timers go first.
void quiet_runtime() {
  app::Runtime& runtime = app::runtime();
  runtime.clear_timers();
  runtime.wait_idle();
  runtime.clear_timers();
  runtime.set_manual_time(false);
}

}  // namespace

void remember_environment() {
  for (size_t i = 0; i < kVariables.size(); ++i) {
    const char* value = getenv(kVariables[i]);
    remembered()[i] = value ? std::optional<std::string>(value) : std::nullopt;
  }
}

void reset_process_state(const std::filesystem::path& root) {
  quiet_runtime();
  util::sys::fail_reset();

  platform::fake::install();
  platform::fake::install_shell();

  restore_environment();
  setenv("ZQX_DATA", (root / "data").c_str(), 1);
  setenv("HOME", (root / "home").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");

  // The live files as the start-up names them.
  util::live_files_forget();
  app::live_files_register();
  db::connection_reopen();  // the statement cache goes with the old connection
  db::recovery_owed_forget();
  util::settings_set_save_gate(nullptr);
  util::settings_reset();

  tracker::state_reset();
  tracker::choice_read_hook_set(nullptr);
  tracker::set_badges_check_hook(nullptr);
  tracker::set_tray_refresh_hook(nullptr);
  (void)events::alerts_take();
  {
    std::lock_guard lock(win::APP_NAMES.mutex);
    win::APP_NAMES.names.clear();
  }
  {
    std::lock_guard lock(win::IMAGE_FILES.mutex);
    win::IMAGE_FILES.files.clear();
  }
  shots::vault_lock();
  updater::pending_clear();
  updater::download_limit_set(updater::kDownloadLimit);
  app::loop_jobs_set({});
  app::process_args_set({});
  util::sys::free_space_set(std::nullopt);
}

void settle_process_state() {
  quiet_runtime();
  db::CONNECTION.swap_in_memory();
}

}  // namespace testing_support
