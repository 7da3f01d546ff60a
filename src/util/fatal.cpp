/*
 * Prints the message to standard error, flushes it, then aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "util/fatal.h"

namespace util {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace util
