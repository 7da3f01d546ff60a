// What the program needs of the desktop shell (windows with web pages, events
// to the pages, the main loop). The GTK implementation lives in linux/, a fake
// that records every call in fake/.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with its payload to the page of every window.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  // Runs work on the main (UI) thread, after work posted before it.
  virtual void run_on_main(std::function<void()> work) = 0;

  // Brings up the pop-up notice window without taking the focus, creating it
  // when it does not exist yet (main thread).
  virtual void show_popup() = 0;

  // Whether the pop-up window exists, shown or hidden (main thread). A page
  // that already exists is told to take new alerts; a new one takes them on load.
  virtual bool popup_exists() = 0;
};

// The shell chosen once at start-up. Using it before one is installed ends the process.
Shell& shell();
void install_shell(std::unique_ptr<Shell> shell);

}  // namespace platform
