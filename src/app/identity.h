// The program's identity under the names the commands use; it is kept in util
// so that the report writers below app can name it too.
#pragma once

#include "util/identity.h"

namespace app {

using util::kAppName;
using util::kDeveloper;
using util::kSite;
using util::kVersion;

}  // namespace app
