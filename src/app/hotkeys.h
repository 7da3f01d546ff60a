// The three global shortcuts (toggle work and break, end work, show or hide
// the mini timer) and the tray menu's tracker items.
#pragma once

#include <string>

namespace app {

// Unregisters every shortcut, then registers the ones the settings ask for
// (none when hotkeys is off). Blank, unparsable or unavailable combinations
// are skipped without a word; the others are still registered.
void hotkeys_register();

// What a registered combination does: only a press acts.
void shortcut_event(const std::string& action, bool pressed);

// The tray menu's tracker items: "start", "break", "resume", "end". Each
// operation refuses what does not apply on its own; one whose session rows
// cannot be written leaves the state as it was, and the pop-up says so.
void tray_action(const std::string& action);

}  // namespace app
