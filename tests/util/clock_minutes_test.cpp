/*
 * Checks that util::clock_minutes reads "H:MM" text as minutes after midnight, trimming spaces
 * (Unicode ones too) and allowing one plus sign, and gives nothing for anything else.
 */
#include <gtest/gtest.h>

#include "util/schedule.h"

namespace {

TEST(ClockMinutes, Table) {
  // Hours run 0 to 23 and minutes 0 to 59, so " 9:5 " is 9*60+5 = 545, while 24:00 and 18:60 have
  // no value.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"09:00", 540}, {" 9:5 ", 545},     {"+9:30", 570},     {"0:0", 0},           {"23:59", 1439},
      {"\u00a009:00\u2003", 540},         {"24:00", std::nullopt}, {"18:60", std::nullopt},
      {"9", std::nullopt}, {"9 :30", std::nullopt}, {"9:30:00", std::nullopt}, {"-1:00", std::nullopt},
      {"", std::nullopt},  {"+:30", std::nullopt},  {"++9:30", std::nullopt}, {"9:", std::nullopt},
      {"4294967296:00", std::nullopt}, {"09:0x", std::nullopt}, {"\u0669:00", std::nullopt},
  };
  for (const auto& [text, minutes] : cases) EXPECT_EQ(util::clock_minutes(text), minutes) << text;
}

}  // namespace
