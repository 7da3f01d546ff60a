// Linked into every test program in place of the program's own definition
// (src/util/lock_order_broken.cpp): whatever the build type, a test that
// takes the locks out of order ends, naming both.
#include <string>

#include "util/fatal.h"
#include "util/lock_order.h"

namespace util {

void lock_order_broken(const char* taken, const char* held) {
  fatal(std::string("lock order broken: ") + taken + " taken while holding " + held);
}

}  // namespace util
