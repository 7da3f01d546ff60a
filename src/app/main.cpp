// Hourloom: a single-instance tray application whose windows show the
// embedded pages.
#include "app/desktop_main.h"
#include "platform/assets.h"

int main(int argc, char** argv) {
  app::DesktopOptions options;
  options.assets = [](std::string_view path) { return platform::asset_get(path); };
  return app::desktop_run(argc, argv, std::move(options));
}
