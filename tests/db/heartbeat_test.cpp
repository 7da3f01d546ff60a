#include "db/heartbeat.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(HeartbeatParse, OnlyASignedDecimalIsANumber) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"123", 123},
      {"-5", -5},
      {"+7", 7},
      {"0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {" 123", std::nullopt},
      {"123 ", std::nullopt},
      {"123x", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(db::parse_int64(c.text), c.want) << '"' << c.text << '"';
}

TEST(HeartbeatParse, AMissingOrBadHeartbeatEndsAtTheFallback) {
  EXPECT_EQ(db::heartbeat_end(std::nullopt, 50), 50);
  EXPECT_EQ(db::heartbeat_end(std::string(" 40"), 50), 50);
  EXPECT_EQ(db::heartbeat_end(std::string("40"), 50), 40);
}

}  // namespace
