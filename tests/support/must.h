// Steps of a test's setup that must succeed: a step that fails is reported at
// the caller's line and ends the test there, so that it fails once, where the
// fault is, instead of running on with an empty value and reporting noise.
#pragma once

#include <gtest/gtest.h>

#include <source_location>
#include <stdexcept>
#include <utility>

#include "util/result.h"

namespace testing_support {

// Thrown by must() after the failure is recorded. GoogleTest catches it at
// the test's edge from any depth of helpers (a fatal assertion would only
// return from the helper it is in) and reports the test as failed once more.
struct SetupFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Records the failure at `where` and ends the test.
[[noreturn]] inline void setup_failed(const std::string& error, std::source_location where) {
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "a setup step failed: " << error;
  throw SetupFailed("the test stopped at its failed setup step: " + error);
}

// The value of a result that must be a success; a failure ends the test.
template <typename T>
T must(util::Result<T> result, std::source_location where = std::source_location::current()) {
  if (!result) setup_failed(result.error(), where);
  return std::move(result).value();
}

inline void must(const util::Result<void>& result,
                 std::source_location where = std::source_location::current()) {
  if (!result) setup_failed(result.error(), where);
}

}  // namespace testing_support
