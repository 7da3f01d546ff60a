#pragma once

#include <string>

#include "util/random.h"

namespace archive_test {

// Bytes that Deflate cannot pack: its worst case.
inline std::string random_text(size_t size) {
  std::string out;
  while (out.size() < size) {
    const auto bytes = util::random16();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  out.resize(size);
  return out;
}

}  // namespace archive_test
