// Hourloom entry point. For now it opens the data store and the settings and
// exits; the desktop shell takes over this file later.
#include <cstdio>

#include "db/connection.h"
#include "db/query.h"
#include "platform/linux/linux_system.h"
#include "util/paths.h"
#include "util/settings.h"

int main() {
  platform::linux_os::install();
  const util::Settings settings = util::settings_get();
  const int64_t rules = db::query_i64("SELECT COUNT(*) FROM app_rules");
  std::printf("Hourloom: data in %s, %lld category rules, theme %s\n", util::data_dir().c_str(),
              static_cast<long long>(rules), settings.theme.c_str());
  return 0;
}
