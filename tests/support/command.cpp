/*
 * Runs the command through the shell with standard error joined to standard output, reads all of
 * it, then appends any nonzero close status.
 */
#include "support/command.h"

#include <cstdio>

namespace testing_support {

std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  // pclose returns the wait status rather than the bare exit code, so an exit of 1 appears here as
  // 256.
  if (rc != 0) out += "\n[exit " + std::to_string(rc) + "]";
  return out;
}

}  // namespace testing_support
