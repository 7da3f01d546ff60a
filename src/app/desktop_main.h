// The desktop program: the real set-up and commands over the GTK shell. The
// program's entry calls it with the embedded pages; the desktop smoke test
// calls it with its own pages and one extra command.
#pragma once

#include <functional>

#include "app/dispatcher.h"
#include "platform/linux/web_shell.h"

namespace app {

struct DesktopOptions {
  platform::linux_os::AssetLookup assets;
  // Asked first for every page call; true when it answered the call itself.
  std::function<bool(Call& call)> extra_command;
};

// Returns the process exit code.
int desktop_run(int argc, char** argv, DesktopOptions options);

}  // namespace app
