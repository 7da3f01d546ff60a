// What this process has read so far, for tests that show a path reads only
// part of a large file: a count of bytes, certain however busy the machine.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace testing_support {

// The bytes every read of this process has returned since it began
// ("rchar" of /proc/self/io), or -1 when the system does not tell.
inline int64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

}  // namespace testing_support
