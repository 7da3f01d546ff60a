// The program with its own pages and one script more: the files named by HL_PROBE_SCRIPT (joined
// by ":"), served one after the other as /probe.js and loaded last by the main window's page,
// drive that page in the program's own web engine and report what they measured through the
// command "fixture_report", which prints its arguments as one JSON line on stdout.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/desktop_main.h"
#include "platform/assets.h"
#include "util/text.h"

namespace {

std::optional<platform::Asset> probe_asset(std::string_view path) {
  if (path == "/probe.js") {
    const char* files = std::getenv("HL_PROBE_SCRIPT");
    std::istringstream list(files != nullptr ? files : "");
    std::ostringstream text;
    for (std::string file; std::getline(list, file, ':');) {
      std::ifstream in(file);
      if (!in) return std::nullopt;
      text << in.rdbuf() << '\n';
    }
    return platform::Asset{"text/javascript; charset=utf-8", text.str()};
  }
  auto asset = platform::asset_get(path);
  if (asset && path == "/index.html") {
    if (const size_t end = asset->bytes.rfind("</body>"); end != std::string::npos) {
      asset->bytes.insert(end, "<script src=\"probe.js\"></script>\n");
    }
  }
  return asset;
}

bool probe_command(app::Call& call) {
  if (call.name != "fixture_report") return false;
  std::printf("%s\n", util::json_text(call.args).c_str());
  std::fflush(stdout);
  call.responder.resolve(nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  app::DesktopOptions options;
  options.assets = probe_asset;
  options.extra_command = probe_command;
  return app::desktop_run(argc, argv, std::move(options));
}
