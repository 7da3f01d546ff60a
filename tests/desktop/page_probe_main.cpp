// The program with its own pages and one script more: the files named by HL_PROBE_SCRIPT (joined
// by ":"), served one after the other as /probe.js and loaded last by the main window's page,
// drive that page in the program's own web engine and report what they measured through the
// command "fixture_report", which prints its arguments as one JSON line on stdout. The command
// "fixture_taken" answers whether the driving script has marked a report as acted on (a file
// NAME.taken in the folder HL_PROBE_OUT), so that a page waits for a screenshot instead of
// guessing how long one takes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Whether the script left NAME.taken in HL_PROBE_OUT; a name of other characters than letters,
// digits and "-" names no file.
bool taken(const nlohmann::json& args) {
  const char* out = std::getenv("HL_PROBE_OUT");
  const auto* name = args.is_object() && args.contains("name") ? &args["name"] : nullptr;
  if (out == nullptr || name == nullptr || !name->is_string()) return false;
  const std::string text = name->get<std::string>();
  if (text.empty() || text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                          std::string::npos) {
    return false;
  }
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(out) / (text + ".taken"), error);
}

bool probe_command(app::Call& call) {
  if (call.name == "fixture_taken") {
    call.responder.resolve(taken(call.args));
    return true;
  }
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
