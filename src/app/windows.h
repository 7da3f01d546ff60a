// The program's own window operations over the shell: bringing the main window
// forward, switching the mini timer with its remembered wish, and what the
// program answers when the shell asks (the close rule, the mini window's
// place, the tray's items).
#pragma once

#include <string>

#include "platform/shell.h"
#include "util/result.h"

namespace app {

// Unminimise, show and focus window "main", in this order. Any thread.
void main_window_show();

// Closing the main window with close_to_tray on: hidden to the tray, or
// minimised when no panel shows the tray icon (it could not come back).
void main_window_to_tray();

// Stores mini_visible and saves the settings, then shows or hides the mini
// window on the main thread (creating it on its first show). Any thread.
// When the settings cannot be saved the window stays as it was (so that the
// next switch reads the wish the window shows) and the save's error comes back.
[[nodiscard]] util::Result<void> mini_window_set(bool on);
// The opposite of the stored wish (a shortcut, the tray's item).
void mini_window_toggle();

// The interface language: the setting, else the pages' stored choice, else
// English ("en"). Bangla is "bn".
std::string ui_lang();

// The program's answers to the shell's questions, for whichever shell is
// installed: the tray's tracker items and texts, each new window's theme,
// the main window's close rule (to the tray when close_to_tray is on), and
// the mini window's remembered place, saved at each move.
platform::ShellHooks shell_hooks();

}  // namespace app
