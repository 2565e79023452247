/*
 * Checks the text form of moments in both directions: a date, followed by a time of day unless
 * that is midnight. Parsing is strict and yields an empty optional for other text, so has_value()
 * is asserted before a result is dereferenced.
 */
#include "common/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quorlin {
namespace {

TEST(DateTimeText, RoundTrip) {
  // Includes a leap day and, read as UTC, the first second that a signed 32-bit count cannot hold.
  for (const char* text : {"2024-02-29 13:45:07", "1999-12-31 23:59:59", "2026-01-01 00:00:01",
                           "2024-03-01", "2038-01-19 03:14:08"}) {
    const std::optional<TDateTime> moment = TextToDateTime(text);
    ASSERT_TRUE(moment.has_value()) << text;
    EXPECT_EQ(DateTimeToText(*moment), text);
  }
}

TEST(DateTimeText, MidnightIsWrittenAsTheDateAlone) {
  const std::optional<TDateTime> midnight = TextToDateTime("2024-05-06 00:00:00");
  ASSERT_TRUE(midnight.has_value());
  EXPECT_EQ(DateTimeToText(*midnight), "2024-05-06");
  EXPECT_EQ(TextToDateTime("2024-05-06"), midnight);
  EXPECT_EQ(DateTimeToText(*midnight + std::chrono::seconds(1)), "2024-05-06 00:00:01");
}

TEST(DateTimeText, RejectsOtherText) {
  for (const char* text :
       {"", "2024-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "2024-01-00",
        "2024-01-01 24:00:00", "2024-01-01 12:60:00", "2024-01-01 12:00:60", "2024-1-01",
        "2024-+1-01", " 2024-01-1", "2024/01/01", "2024-01-01T12:00:00", "2024-01-01 12:00",
        "2024-01-01 12:00:00Z", "yesterday"}) {
    EXPECT_FALSE(TextToDateTime(text).has_value()) << text;
  }
}

TEST(DateTimeText, NowIsWholeSeconds) {
  const TDateTime now = Now();
  // The text has no fraction of a second, so the round trip below needs Now() without one.
  EXPECT_EQ(std::chrono::time_point_cast<std::chrono::seconds>(now), now);
  EXPECT_EQ(TextToDateTime(DateTimeToText(now)), now);
}

}  // namespace
}  // namespace quorlin
