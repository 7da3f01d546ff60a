// A stand-in for a program the desktop starts for the user: it writes its own
// /proc status (the signals it ignores and blocks) to the file named by
// ZQX_SIGNAL_PROBE_OUT, whole or not at all. A program of its own, since a
// shell or a script's interpreter changes some signals as it starts.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

int main() {
  const char* to = getenv("ZQX_SIGNAL_PROBE_OUT");
  if (to == nullptr) return 2;
  std::ifstream in("/proc/self/status");
  std::ostringstream status;
  status << in.rdbuf();
  const std::string part = std::string(to) + ".part";
  {
    std::ofstream out(part);
    out << status.str();
    if (!out.flush()) return 1;
  }
  return rename(part.c_str(), to) == 0 ? 0 : 1;
}
