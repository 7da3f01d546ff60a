// The program's own window operations over the shell: bringing the main window
// forward and switching the mini timer with its remembered wish.
#pragma once

namespace app {

// Unminimise, show and focus window "main", in this order. Any thread.
void main_window_show();

// Stores mini_visible and saves the settings, then shows or hides the mini
// window on the main thread (creating it on its first show). Any thread.
void mini_window_set(bool on);

}  // namespace app
