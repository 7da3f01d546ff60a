// Steps of a test's setup that must succeed: a step that fails is reported at
// the caller's line, so that the test fails instead of testing nothing.
#pragma once

#include <gtest/gtest.h>

#include <source_location>
#include <utility>

#include "util/result.h"

namespace testing_support {

// The value of a result that must be a success; a failure fails the test
// (the value is then T's default).
template <typename T>
T must(util::Result<T> result, std::source_location where = std::source_location::current()) {
  if (!result) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "a setup step failed: " << result.error();
    return T{};
  }
  return std::move(result).value();
}

inline void must(const util::Result<void>& result,
                 std::source_location where = std::source_location::current()) {
  if (!result) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "a setup step failed: " << result.error();
  }
}

}  // namespace testing_support
