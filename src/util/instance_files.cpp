#include "util/instance_files.h"

#include "util/files.h"

namespace util {

void instance_live_files_name() {
  live_file_name(kInstanceLockName);
  live_file_name(kInstanceSocketName);
}

}  // namespace util
