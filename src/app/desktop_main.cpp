#include "app/desktop_main.h"

#include <csignal>
#include <memory>
#include <string>

#include "app/process.h"
#include "app/setup.h"
#include "app/windows.h"
#include "platform/linux/entry.h"
#include "updater/http.h"

namespace app {

int desktop_run(int argc, char** argv, DesktopOptions options) {
  // A write past the file size limit (ulimit -f) would end the process with
  // SIGXFSZ, leaving its lock and socket behind; ignored, the write fails with
  // EFBIG and is answered as no room.
  std::signal(SIGXFSZ, SIG_IGN);
  process_args_set(std::vector<std::string>(argv, argv + argc));
  // The one HTTP client, before anything else; the process ends when it cannot be built.
  (void)updater::client();
  platform::linux_os::EntryHooks hooks;
  hooks.assets = std::move(options.assets);
  hooks.invoke = [extra = std::move(options.extra_command)](const std::string&, const std::string& command,
                                                            nlohmann::json args, platform::Responder responder) {
    Call call{command, std::move(args), std::move(responder)};
    if (extra && extra(call)) return;
    if (!invoke_handler(call)) call.responder.reject("command " + command + " not found");
  };
  hooks.shell = shell_hooks();
  // The tracker thread and the loops are stopped and joined once the event
  // loop has ended, so that no tick is cut off halfway by the exit.
  auto running = std::make_shared<Running>();
  hooks.setup = [running](platform::linux_os::DesktopShell& shell) -> util::Result<void> {
    // The icon exists before the set-up gives it its menu and first state.
    shell.create_tray();
    *running = setup();
    return {};
  };
  hooks.second_start = single_instance_event;
  hooks.before_exit = [running] { running->stop(); };
  return platform::linux_os::desktop_main(argc, argv, std::move(hooks));
}

}  // namespace app
