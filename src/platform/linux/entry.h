// The desktop program's entry: the single-instance guard, GTK, the shell and
// the main window, the set-up hook and the event loop. The program's own
// parts (pages, commands, tracker, set-up) come in as hooks.
#pragma once

#include <functional>
#include <string>

#include "platform/linux/desktop_shell.h"
#include "platform/linux/web_shell.h"
#include "util/result.h"

namespace platform::linux_os {

struct EntryHooks {
  AssetLookup assets;
  InvokeHook invoke;
  // The program's answers to the shell, set before the main window is made.
  ShellHooks shell;
  // Runs on the main thread once the main window exists; an error ends the
  // start with "Failed to setup app: " and the error.
  std::function<util::Result<void>(DesktopShell& shell)> setup;
  // A later start of the program was handed over to this one (main thread).
  std::function<void()> second_start;
  // Runs once the event loop has ended, before the process exits: stops what
  // the set-up started.
  std::function<void()> before_exit;
};

// Ends the process with the exit code of the quit request; returns only the
// code of a start that did not run (a second start's hand-over).
int desktop_main(int argc, char** argv, EntryHooks hooks);

}  // namespace platform::linux_os
