/*
 * Adds the instance guard's lock and socket names to the live files.
 */
#include "util/instance_files.h"

#include "util/files/live_files.h"

namespace util {

void instance_live_files_register() {
  live_file_register(kInstanceLockName);
  live_file_register(kInstanceSocketName);
}

}  // namespace util
