/*
 * Checks formatByteCountFile's file-size wording and formatDate's patterns in several time zones.
 * It sets the TZ environment variable for each case and restores it afterwards.
 */
#include "Formatters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

using namespace lumavex;

TEST(FormattersTest, ByteCountInFileStyle) {
  const struct {
    int64_t bytes;
    const char* expected;
  } cases[] = {
      {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},       {1000, "1 KB"},
      {1499, "1 KB"},          {1500, "2 KB"},          {999499, "999 KB"},       {999999, "1 MB"},
      {1000000, "1 MB"},       {1234567, "1.2 MB"},     {10000000, "10 MB"},      {123456789, "123.5 MB"},
      {1234567890, "1.23 GB"}, {5000000000, "5 GB"},    {1500000000000, "1.5 TB"}, {-2048, "-2 KB"},
  };
  // Units step by 1000 and round half up. For example, 1499 gives 1 KB and 1500 gives 2 KB, while
  // 999999 rounds to 1000 KB and is therefore shown as 1 MB.
  for (const auto& c : cases) EXPECT_EQ(formatByteCountFile(c.bytes), c.expected) << c.bytes;
}

TEST(FormattersTest, DatePatternsInTheLocalTimeZone) {
  // 2026-12-13 21:05:09 UTC
  const auto when = std::chrono::system_clock::from_time_t(1797195909);
  const struct {
    const char* zone;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"UTC", "MM/dd/yyyy hh:mm a", "12/13/2026 09:05 PM"},
      {"UTC", "yyyy-MM-dd HH:mm:ss", "2026-12-13 21:05:09"},
      {"UTC", "EEE, d MMM yy", "Sun, 13 Dec 26"},
      {"UTC", "EEEE d MMMM 'at' h 'o''clock'", "Sunday 13 December at 9 o'clock"},
      {"Asia/Tokyo", "MM/dd/yyyy hh:mm a", "12/14/2026 06:05 AM"},
      {"America/New_York", "MM/dd/yyyy hh:mm a", "12/13/2026 04:05 PM"},
  };
  const char* saved = getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    // tzset makes the C library reread TZ. Since formatDate uses the local zone, the same instant
    // reads nine hours later in Tokyo and five hours earlier in New York.
    tzset();
    EXPECT_EQ(formatDate(when, c.pattern), c.expected) << c.zone << " " << c.pattern;
  }
  // Midnight and noon on the 12-hour clock.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatDate(std::chrono::system_clock::from_time_t(1797163200), "hh:mm a"), "12:00 PM");
  EXPECT_EQ(formatDate(std::chrono::system_clock::from_time_t(1797120000), "hh:mm a"), "12:00 AM");
  // Puts TZ back as it was, or removes it if it was unset, so later tests see the original local
  // zone.
  if (saved) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
