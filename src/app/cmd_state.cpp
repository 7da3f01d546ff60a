// What a page needs when it opens.
#include <cstdlib>

#include "app/commands.h"
#include "app/identity.h"
#include "app/process.h"
#include "tracker/snapshot.h"
#include "updater/updater.h"
#include "util/text.h"

namespace app {

using nlohmann::json;

Answer cmd_get_state(Args&) {
  json state = json::object();
  state["app"] = kAppName;
  state["version"] = kVersion;
  state["developer"] = kDeveloper;
  state["site"] = kSite;
  state["settings"] = settings_view(util::settings_get());
  state["snapshot"] = tracker::status_snapshot();
  const auto ready = updater::update_ready();
  state["update_ready"] = ready ? json(*ready) : json(nullptr);
  const char* page = std::getenv("ZQX_PAGE");
  state["start_page"] = page != nullptr && util::utf8_valid(page) ? json(page) : json(nullptr);
  state["autostarted"] = autostarted();
  return state;
}

}  // namespace app
