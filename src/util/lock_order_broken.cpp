// What the program does when a thread breaks the lock order. Nothing else may
// live in this file: the test programs put a definition of their own in its
// place, which always ends the process, and the linker takes this one only
// when the symbol is missing.
#include <string>

#include "util/fatal.h"
#include "util/lock_order.h"

namespace util {

// A debug build ends at once, naming both locks. A release build goes on: the
// two threads may never meet, and a user's program must not end for a wait
// that has not happened.
void lock_order_broken(const char* taken, const char* held) {
#ifndef NDEBUG
  fatal(std::string("lock order broken: ") + taken + " taken while holding " + held);
#else
  (void)taken;
  (void)held;
#endif
}

}  // namespace util
