// The three global shortcuts: toggle work and break, end work, show or hide the mini timer.
#pragma once

#include <string>

namespace app {

// Unregisters every shortcut, then registers the ones the settings ask for
// (none when hotkeys is off). Blank, unparsable or unavailable combinations
// are skipped without a word; the others are still registered.
void hotkeys_register();

// What a registered combination does: only a press acts.
void shortcut_event(const std::string& action, bool pressed);

}  // namespace app
