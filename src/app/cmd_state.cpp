// What a page needs when it opens.
#include <cstdlib>

#include "app/commands.h"
#include "app/identity.h"
#include "app/process.h"
#include "tracker/snapshot.h"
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
  // Downloaded updates arrive with the updater; until then none is ever waiting.
  state["update_ready"] = nullptr;
  const char* page = std::getenv("ZQX_PAGE");
  state["start_page"] = page != nullptr && util::utf8_valid(page) ? json(page) : json(nullptr);
  state["autostarted"] = autostarted();
  return state;
}

}  // namespace app
