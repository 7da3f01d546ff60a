// Commands called as a page calls them: a name and a JSON object, through the
// dispatcher, with a fresh data store and a recording shell per test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "db/query.h"
#include "platform/fake/fake_shell.h"
#include "support/must.h"
#include "support/temp_dir.h"

namespace app_test {

using testing_support::must;

// Every test starts at this moment (2023-11-14 22:13:20 UTC), idle, with no alert queued.
constexpr int64_t kNow = 1'700'000'000;

struct Reply {
  bool handled = false;
  int answers = 0;
  std::optional<nlohmann::json> value;
  std::optional<std::string> error;
};

// Runs a statement that must succeed (test fixtures).
void sql(std::string_view statement, const db::Params& params = {});

// Calls a command and waits for its one answer (a task's answer comes later).
Reply invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
// The answer of a call that must succeed.
nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
// The error text of a call that must fail.
std::string err(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

class AppTest : public ::testing::Test {
 protected:
  AppTest();
  ~AppTest() override;
  // The "zq" payloads emitted so far.
  std::vector<nlohmann::json> zq_events();

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
  platform::fake::FakeShell& shell_;
};

}  // namespace app_test
