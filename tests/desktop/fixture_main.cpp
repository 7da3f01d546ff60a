// The desktop program with the test's own pages and three extra commands:
// "fixture_report" prints what a page saw as one JSON line on stdout,
// "fixture_echo" answers its arguments, and "fixture_popup" does what a new
// alert does to the pop-up window.
#include <cstdio>

#include "app/desktop_main.h"
#include "platform/shell.h"
#include "util/text.h"

extern const unsigned char hl_fixture_index[];
extern const size_t hl_fixture_index_size;
extern const unsigned char hl_fixture_mini[];
extern const size_t hl_fixture_mini_size;
extern const unsigned char hl_fixture_popup[];
extern const size_t hl_fixture_popup_size;

namespace {

std::optional<platform::Asset> fixture_asset(std::string_view path) {
  auto page = [](const unsigned char* data, size_t size) {
    return platform::Asset{"text/html; charset=utf-8", std::string(reinterpret_cast<const char*>(data), size)};
  };
  if (path == "/index.html") return page(hl_fixture_index, hl_fixture_index_size);
  if (path == "/mini.html") return page(hl_fixture_mini, hl_fixture_mini_size);
  if (path == "/popup.html") return page(hl_fixture_popup, hl_fixture_popup_size);
  return std::nullopt;
}

bool fixture_command(app::Call& call) {
  if (call.name == "fixture_report") {
    std::printf("%s\n", util::json_text(call.args).c_str());
    std::fflush(stdout);
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "fixture_echo") {
    call.responder.resolve(call.args);
    return true;
  }
  if (call.name == "fixture_popup") {
    // What a new alert does: wake an existing pop-up page, then bring the window up.
    if (platform::shell().popup_exists()) platform::shell().emit("popup", nlohmann::json::object());
    platform::shell().show_popup();
    call.responder.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  app::DesktopOptions options;
  options.assets = fixture_asset;
  options.extra_command = fixture_command;
  return app::desktop_run(argc, argv, std::move(options));
}
